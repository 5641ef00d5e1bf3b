// ProcessBackupData and ProcessBackupDataExt over backup files built byte by
// byte: plain and versioned field lists, every type letter at its limits,
// padding, the out_size stopping rule, and malformed files. Every case checks
// that nothing is written at or past out_size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_fixture.h"

namespace vant::test {
namespace {

using Field = BackupBytes::Field;
using Process = int32_t (*)(const char*, int32_t, char*, int32_t);

Converted run(Process process, const std::vector<uint8_t>& file, int32_t out_size = 65536) {
    return convert_into(out_size, [&](char* out, int32_t size) {
        // An empty file is still a buffer, never a null one.
        static const char kNothing = 0;
        // An empty file is passed as a pointer to a static byte with in_size 0, so the process
        // sees a non-null input. The "empty file" case then expects -105; a null input gives -106
        // (see ArgumentsAreChecked).
        const char* in = file.empty() ? &kNothing : reinterpret_cast<const char*>(file.data());
        return process(in, static_cast<int32_t>(file.size()), out, size);
    });
}

// Returns the lowest n bytes of v, least significant first. For example, le_bytes(0xABCDEF, 3)
// gives EF CD AB.
std::vector<uint8_t> le_bytes(uint64_t v, size_t n) {
    std::vector<uint8_t> b;
    for (size_t k = 0; k < n; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    return b;
}

// Cuts or pads s with NULs to exactly n bytes. For example, "Ann" with n = 24 becomes "Ann"
// followed by 21 NULs, which fills an s24 field.
std::vector<uint8_t> text_bytes(const std::string& s, size_t n) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.resize(n, 0);
    return b;
}

// One expected conversion: result is the return value (a record count, or a negative code) and
// text is everything written before the first NUL.
struct Case {
    const char* what;
    Process process;
    std::vector<uint8_t> file;
    int32_t result;
    std::string text;
};

// The two fixed lines ProcessBackupDataExt writes after the header of a plain file. The malformed
// cases show they appear once a valid record size has been read, before the field count.
const std::string kPlainExt = "transaction\r\nCardno,Pin,Verified,DoorID,EventType,InOutState,Time_second\r\n";

std::vector<Case> well_formed_cases() {
    std::vector<Case> cases;
    {
        // S = 8, fields i4 and i2: 20 record bytes give 2 records, 2 bytes of
        // padding each and 4 trailing bytes ignored.
        auto b = BackupBytes::plain("user", "users", 8, {{'i', 4}, {'i', 2}});
        // Each record is 4 + 2 value bytes plus 2 padding bytes, which makes the 8 of the record
        // size.
        b.raw(le_bytes(1234567, 4)).raw(le_bytes(65535, 2)).u16(0xEEEE);
        b.raw(le_bytes(4294967295u, 4)).raw(le_bytes(9, 2)).u16(0xEEEE);
        // 8 + 8 + 4 = 20 record bytes. 20 / 8 gives 2 whole records, and the last 4 bytes are
        // never printed.
        b.i32(77);
        cases.push_back({"padding and trailing bytes", ProcessBackupData, b.bytes, 2,
                         "user,users\r\n1234567,65535\r\n4294967295,9\r\n"});
        // Ext prints the same header and records, with kPlainExt between them.
        cases.push_back({"plain file through Ext", ProcessBackupDataExt, b.bytes, 2,
                         "user,users\r\n" + kPlainExt + "1234567,65535\r\n4294967295,9\r\n"});
    }
    {
        auto b = BackupBytes::plain("t", "d", 5, {{'s', 1}, {'i', 4}});
        // An s1 field holding a single 0 byte gives an empty value, so the line starts with a
        // comma.
        b.u8(0).raw(le_bytes(7, 4));
        cases.push_back({"empty text then 7", ProcessBackupData, b.bytes, 1, "t,d\r\n,7\r\n"});
    }
    {
        // Every letter at its largest size, and the small sizes.
        std::vector<Field> fields = {{'i', 4}, {'i', 1}, {'i', 0}, {'L', 8}, {'l', 3}, {'s', 255},
                                     {'b', 2},  {'S', 8191}, {'B', 5}};
        // The record size is the sum of the field sizes, 8469, so the record has no padding.
        int32_t size = 4 + 1 + 0 + 8 + 3 + 255 + 2 + 8191 + 5;
        auto b = BackupBytes::plain("all", "types", size, fields);
        const std::string s255(255, 'x'), s8191(8191, 'Y');
        // i0 reads no bytes and prints 0. L8 of UINT64_MAX prints unsigned as
        // 18446744073709551615. The 3-byte l of 0xABCDEF prints 11259375.
        b.raw(le_bytes(4294967295u, 4)).raw(le_bytes(200, 1)).raw(le_bytes(UINT64_MAX, 8)).raw(le_bytes(0xABCDEF, 3));
        // s255 and S8191 fill their fields with no NUL and are printed whole. "q" padded to 2
        // prints "q", and the B field prints only the "ab" before its first NUL.
        b.raw(s255).raw(text_bytes("q", 2)).raw(s8191).raw(text_bytes("ab\0cd", 5));
        cases.push_back({"every type letter at its limit", ProcessBackupData, b.bytes, 1,
                         "all,types\r\n4294967295,200,0,18446744073709551615,11259375," + s255 + ",q," + s8191 +
                             ",ab\r\n"});
    }
    {
        // An unknown letter: an empty value, its bytes skipped.
        auto b = BackupBytes::plain("u", "k", 7, {{'x', 3}, {'i', 4}});
        // The unknown 'x' consumes its 3 bytes "zzz", so the i4 still reads 42.
        b.raw(std::string("zzz")).raw(le_bytes(42, 4));
        cases.push_back({"unknown type letter", ProcessBackupData, b.bytes, 1, "u,k\r\n,42\r\n"});
    }
    {
        // A record size of 3 with no fields: the 6 bytes give 2 records, each an empty line.
        auto b = BackupBytes::plain("none", "fields", 3, {});
        b.raw(std::string("abcdef"));
        cases.push_back({"no fields: empty record lines", ProcessBackupData, b.bytes, 2, "none,fields\r\n\r\n\r\n"});
    }
    {
        // The versioned example: T=1,A=i4,B=s24.
        auto b = BackupBytes::versioned("user", "x\tVer 2", 28, "T=1,A=i4,B=s24");
        // The versioned output is the header line, then the title name "T", then the field names
        // "A,B". Each record is 4 + 24 = 28 bytes.
        b.raw(le_bytes(99, 4)).raw(text_bytes("Ann", 24));
        // 24 'z' with no NUL fill the s24 field and print whole.
        b.raw(le_bytes(100, 4)).raw(text_bytes(std::string(24, 'z'), 24));
        cases.push_back({"versioned", ProcessBackupDataExt, b.bytes, 2,
                         "user,x\tVer 2\r\nT\r\nA,B\r\n99,Ann\r\n100," + std::string(24, 'z') + "\r\n"});
    }
    {
        // An empty description still gets its comma. With only a title pair there is no column
        // line, and the single 4-byte record prints as an empty line.
        auto b = BackupBytes::versioned("t\tVer", "", 4, "Title=0");
        b.raw(std::string("abcd"));
        cases.push_back({"versioned without fields: no column line", ProcessBackupDataExt, b.bytes, 1,
                         "t\tVer,\r\nTitle\r\n\r\n"});
    }
    {
        // A versioned size of 0, an unknown letter with its bytes, L and S limits.
        auto b = BackupBytes::versioned("v", "\tVer", 8 + 8191 + 3, "H=,a=i0,b=L8,c=S8191,d=?3");
        b.raw(le_bytes(5, 8)).raw(std::string(8191, 'k')).raw(std::string("zzz"));
        cases.push_back({"versioned letters at their limits", ProcessBackupDataExt, b.bytes, 1,
                         "v,\tVer\r\nH\r\na,b,c,d\r\n0,5," + std::string(8191, 'k') + ",\r\n"});
    }
    {
        // A file marked versioned is still read plain by ProcessBackupData.
        auto b = BackupBytes::plain("p", "\tVer", 2, {{'i', 2}});
        // 513 is 0x0201, stored as bytes 01 02.
        b.raw(le_bytes(513, 2));
        cases.push_back({"ProcessBackupData reads a versioned mark plain", ProcessBackupData, b.bytes, 1,
                         "p,\tVer\r\n513\r\n"});
    }
    {
        // The name may be 259 characters.
        const std::string name(259, 'n');
        // Names of 259 characters pass. The malformed cases refuse 260 for both the title and a
        // field name.
        auto b = BackupBytes::versioned("v", "\tVer", 1, name + "=1," + name + "=i1");
        b.u8(3);
        cases.push_back({"pair names of 259 characters", ProcessBackupDataExt, b.bytes, 1,
                         "v,\tVer\r\n" + name + "\r\n" + name + "\r\n3\r\n"});
    }
    return cases;
}

TEST(BackupFile, WellFormedFilesGiveTheirLines) {
    // Every case runs with the default out_size of 65536, large enough that no line is cut off.
    for (const auto& c : well_formed_cases()) {
        SCOPED_TRACE(c.what);
        const Converted out = run(c.process, c.file);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.text, c.text);
        EXPECT_TRUE(out.guard_intact);
    }
}

std::vector<Case> malformed_cases() {
    std::vector<Case> cases;
    // Runs the same file through both functions. ext_text differs from text only when the failure
    // comes after kPlainExt has been written.
    auto both = [&](const char* what, const std::vector<uint8_t>& file, int32_t result, const std::string& text,
                    const std::string& ext_text) {
        cases.push_back({what, ProcessBackupData, file, result, text});
        cases.push_back({what, ProcessBackupDataExt, file, result, ext_text});
    };
    // The malformed cases expect -105 when bytes run out or a letter's size is over its limit,
    // -107 when a size or count is out of range, and -101 when the field text cannot be parsed.
    both("empty file", {}, -105, "", "");
    // The name length says 5, but only 3 bytes follow.
    both("name past the end", BackupBytes().u8(5).raw(std::string("abc")).bytes, -105, "", "");
    both("description past the end", BackupBytes().text("ab").u8(9).bytes, -105, "", "");
    // Only 2 of the 4 record-size bytes are present. The header line already written is kept.
    both("record size cut short", BackupBytes().text("a").text("b").u8(1).u8(0).bytes, -105, "a,b\r\n", "a,b\r\n");
    // A record size of 0 fails before kPlainExt is written, so both outputs hold only the header.
    both("record size 0", BackupBytes().text("a").text("b").i32(0).u8(0).bytes, -107, "a,b\r\n", "a,b\r\n");
    both("negative record size", BackupBytes().text("a").text("b").i32(-8).u8(0).bytes, -107, "a,b\r\n",
         "a,b\r\n");
    // The file ends at the field count, after Ext has already written kPlainExt.
    both("no field count", BackupBytes().text("a").text("b").i32(4).bytes, -105, "a,b\r\n", "a,b\r\n" + kPlainExt);
    // The count says 2, but the second field has its letter and no size.
    both("field list cut short", BackupBytes().text("a").text("b").i32(4).u8(2).u8('i').u16(2).u8('i').bytes, -105,
         "a,b\r\n", "a,b\r\n" + kPlainExt);
    // The limits are i 4, L 8, s 255 and B 8191. One byte over each gives -105.
    both("i of 5 bytes", BackupBytes::plain("a", "b", 8, {{'i', 5}}).bytes, -105, "a,b\r\n", "a,b\r\n" + kPlainExt);
    both("L of 9 bytes", BackupBytes::plain("a", "b", 9, {{'L', 9}}).bytes, -105, "a,b\r\n", "a,b\r\n" + kPlainExt);
    both("s of 256 bytes", BackupBytes::plain("a", "b", 256, {{'s', 256}}).bytes, -105, "a,b\r\n",
         "a,b\r\n" + kPlainExt);
    both("B of 8192 bytes", BackupBytes::plain("a", "b", 9000, {{'B', 8192}}).bytes, -105, "a,b\r\n",
         "a,b\r\n" + kPlainExt);
    // The fields need 4 + 2 = 6 bytes against a record size of 5.
    both("fields past the record size", BackupBytes::plain("a", "b", 5, {{'i', 4}, {'i', 2}}).bytes, -107, "a,b\r\n",
         "a,b\r\n" + kPlainExt);
    // An unknown letter's size still counts against the record size: 65535 > 100.
    both("unknown letter past the record size", BackupBytes::plain("a", "b", 100, {{'z', 65535}}).bytes, -107,
         "a,b\r\n", "a,b\r\n" + kPlainExt);

    auto ext = [&](const char* what, const std::vector<uint8_t>& file, int32_t result, const std::string& text) {
        cases.push_back({what, ProcessBackupDataExt, file, result, text});
    };
    const std::string head = "v,\tVer\r\n";
    // A field text length of 0 is refused like a negative one.
    ext("field text length 0", BackupBytes::versioned("v", "\tVer", 4, "").bytes, -107, head);
    ext("negative field text length", BackupBytes().text("v").text("\tVer").i32(4).i32(-1).bytes, -107, head);
    // "T=1," plus 4092 characters makes 4096 bytes, which is refused with -107.
    ext("field text of 4096 bytes", BackupBytes::versioned("v", "\tVer", 4, "T=1," + std::string(4092, 'a')).bytes,
        -107, head);
    // The length says 10, but only 3 bytes follow.
    ext("field text past the end", BackupBytes().text("v").text("\tVer").i32(4).i32(10).raw(std::string("T=1")).bytes,
        -105, head);
    // u16 supplies only 2 of the 4 bytes of the field text length.
    ext("field text length cut short", BackupBytes().text("v").text("\tVer").i32(4).u16(3).bytes, -105, head);
    // Three NULs hold no name=value pair.
    ext("no pair", BackupBytes::versioned("v", "\tVer", 4, std::string(3, '\0')).bytes, -107, head);
    // Title errors fail before any title line, so only head is written.
    ext("title without =", BackupBytes::versioned("v", "\tVer", 4, "Title").bytes, -101, head);
    ext("title with an empty name", BackupBytes::versioned("v", "\tVer", 4, "=1,A=i4").bytes, -101, head);
    ext("title name of 260 characters",
        BackupBytes::versioned("v", "\tVer", 4, std::string(260, 't') + "=1,A=i4").bytes, -101, head);
    // Field errors come after the title line "T" has been written, which is kept.
    ext("field without =", BackupBytes::versioned("v", "\tVer", 4, "T=1,A").bytes, -101, head + "T\r\n");
    ext("field name of 260 characters",
        BackupBytes::versioned("v", "\tVer", 4, "T=1," + std::string(260, 'f') + "=i4").bytes, -101, head + "T\r\n");
    ext("empty piece between commas", BackupBytes::versioned("v", "\tVer", 4, "T=1,,A=i4").bytes, -101,
        head + "T\r\n");
    std::string many = "T=1";
    for (int k = 0; k < 256; ++k) many += ",f" + std::to_string(k) + "=i0";
    // 256 i0 fields after the title are refused with -107.
    ext("256 fields", BackupBytes::versioned("v", "\tVer", 4, many).bytes, -107, head + "T\r\n");
    // 65540 would wrap to 4 in 16 bits: read whole it is past the limit.
    ext("size read whole, never wrapped", BackupBytes::versioned("v", "\tVer", 8, "T=1,A=i65540").bytes, -105,
        head + "T\r\n");
    // A=i4 needs 4 bytes against a record size of 3.
    ext("versioned fields past the record size", BackupBytes::versioned("v", "\tVer", 3, "T=1,A=i4").bytes, -107,
        head + "T\r\n");
    return cases;
}

TEST(BackupFile, MalformedFilesAreRefusedAndKeepEarlierText) {
    for (const auto& c : malformed_cases()) {
        // The suffix tells apart the two entries that both() adds under one name.
        SCOPED_TRACE(std::string(c.what) + (c.process == ProcessBackupData ? " (plain)" : " (ext)"));
        const Converted out = run(c.process, c.file);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.text, c.text);
        EXPECT_TRUE(out.guard_intact);
    }
}

// Each record prints as a 4-byte line such as "11\r\n", after the 5-byte header.
TEST(BackupFile, StopsAtTheFirstLineThatDoesNotFit) {
    auto b = BackupBytes::plain("t", "d", 4, {{'i', 4}});
    for (uint32_t v : {11u, 22u, 33u}) b.raw(le_bytes(v, 4));
    const std::string header = "t,d\r\n";
    struct Limit {
        int32_t out_size;
        int32_t result;
        std::string text;
    };
    // 9 bytes hold the header and one line exactly, so no room for a terminating NUL is needed. 12
    // still holds one line, because the second needs 13. A size of exactly 5 writes the header and
    // returns 0.
    const std::vector<Limit> limits = {
        {static_cast<int32_t>(header.size()) + 4, 1, header + "11\r\n"},
        {static_cast<int32_t>(header.size()) + 7, 1, header + "11\r\n"},
        {static_cast<int32_t>(header.size()) + 8, 2, header + "11\r\n22\r\n"},
        {static_cast<int32_t>(header.size()) + 12, 3, header + "11\r\n22\r\n33\r\n"},
        {static_cast<int32_t>(header.size()), 0, header},
        // The header line itself does not fit: nothing is written.
        {static_cast<int32_t>(header.size()) - 1, -112, ""},
        {0, -112, ""},
    };
    for (const auto& l : limits) {
        SCOPED_TRACE(l.out_size);
        const Converted out = run(ProcessBackupData, b.bytes, l.out_size);
        EXPECT_EQ(out.result, l.result);
        EXPECT_EQ(out.text, l.text);
        EXPECT_TRUE(out.guard_intact);
    }
}

TEST(BackupFile, HeaderLinesAreWrittenOnlyWhole) {
    // Plain file through Ext: the fixed lines do not fit after the header.
    auto plain = BackupBytes::plain("t", "d", 4, {{'i', 4}});
    plain.raw(le_bytes(1, 4));
    // The size is one byte short of header plus kPlainExt. The fixed lines are left out whole and
    // the result is -112.
    Converted out = run(ProcessBackupDataExt, plain.bytes, 5 + static_cast<int32_t>(kPlainExt.size()) - 1);
    EXPECT_EQ(out.result, -112);
    EXPECT_EQ(out.text, "t,d\r\n");
    EXPECT_TRUE(out.guard_intact);

    // Versioned: the title fits, the column line does not.
    auto versioned = BackupBytes::versioned("v", "\tVer", 4, "T=1,Alpha=i4");
    versioned.raw(le_bytes(1, 4));
    const std::string head = "v,\tVer\r\nT\r\n";
    // "Alpha\r\n" needs 7 bytes, so 5 leaves it out and gives -112. At +7 it fits, and with no
    // room for a record the result is 0.
    out = run(ProcessBackupDataExt, versioned.bytes, static_cast<int32_t>(head.size()) + 5);
    EXPECT_EQ(out.result, -112);
    EXPECT_EQ(out.text, head);
    EXPECT_TRUE(out.guard_intact);
    out = run(ProcessBackupDataExt, versioned.bytes, static_cast<int32_t>(head.size()) + 7);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.text, head + "Alpha\r\n");
}

TEST(BackupFile, TextFieldsStopAtTheirSize) {
    // The last field is a text without NUL at the very end of the file: it
    // must end at its size, not run on into memory past in_size.
    auto b = BackupBytes::plain("t", "d", 6, {{'s', 6}});
    b.raw(std::string("abcdef"));
    std::vector<uint8_t> held = b.bytes;
    // XYZ sit in memory right after in_size. An s6 field with no NUL must stop at its 6 bytes,
    // never printing them.
    held.insert(held.end(), {'X', 'Y', 'Z'});
    const Converted out = convert_into(1024, [&](char* area, int32_t size) {
        return ProcessBackupData(reinterpret_cast<const char*>(held.data()), static_cast<int32_t>(b.bytes.size()),
                                 area, size);
    });
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.text, "t,d\r\nabcdef\r\n");
}

TEST(BackupFile, ArgumentsAreChecked) {
    auto b = BackupBytes::plain("t", "d", 4, {{'i', 4}});
    char out[256] = {};
    const char* in = reinterpret_cast<const char*>(b.bytes.data());
    const int32_t n = static_cast<int32_t>(b.bytes.size());
    for (Process p : {ProcessBackupData, ProcessBackupDataExt}) {
        // A null input gives -106 even when out is null and the size is negative, so the input is
        // checked first.
        EXPECT_EQ(p(nullptr, n, out, sizeof out), -106);
        EXPECT_EQ(p(nullptr, n, nullptr, -1), -106);
        EXPECT_EQ(p(in, n, nullptr, sizeof out), -100);
        EXPECT_EQ(p(in, n, out, -1), -100);
        EXPECT_EQ(p(in, -1, out, sizeof out), -100);
        // This file has a valid header and fields but no records, so it returns 0.
        EXPECT_EQ(p(in, n, out, sizeof out), 0);
    }
}

}  // namespace
}  // namespace vant::test
