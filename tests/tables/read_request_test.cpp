// The read request codec against fixed byte vectors: the SDK encodes and the
// panel emulator decodes with the same code, so only vectors written out by
// hand catch a fault made the same way on both sides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/result_code.h"
#include "tables/read_request.h"
#include "tables/record_codec.h"
#include "tables/schema.h"

namespace vant::tables {
namespace {

using Bytes = std::vector<uint8_t>;

// Each field's type letter decides how a condition on it is encoded, as the golden entries show.
// The "every field" request decodes to the six user fields.
const char* const kSchema =
    "user=1,CardNo=i1,Pin=S2,Name=s3,Photo=B4,Tag=b5,Big=L6\r\n"
    "log=2,Cardno=i1,Time_second=i3\r\n";

// One read request, given as table, tab-separated field names, tab-separated conditions and
// NewRecord, with the exact bytes it must encode to.
struct Golden {
    const char* what;
    const char* table;
    const char* fields;
    const char* filter;
    bool new_record;
    Bytes request;
};

// Both the encoding test and the round-trip test run over every entry, and the what text labels
// any failure.
const Golden kGolden[] = {
    {"named fields, no condition", "user", "CardNo\tName", "", false, {1, 2, 1, 3, 0, 0}},
    {"every field, NewRecord", "user", "*", "", true, {1, 6, 1, 2, 3, 4, 5, 6, 1, 1, 0}},
    {"unknown name skipped, empty name ends", "user", "Pin\tNope\tCardNo\t\tName", "", false, {1, 2, 2, 1, 0, 0}},
    {"zero integer takes one byte", "user", "Pin", "CardNo=0", false, {1, 1, 2, 0, 1, 1, 1, 0}},
    {"integer little-endian", "user", "Pin", "CardNo=305419896", false,
     {1, 1, 2, 0, 1, 1, 4, 0x78, 0x56, 0x34, 0x12}},
    {"S two-byte length, s one-byte length", "user", "Pin", "Pin=ab\tName=xyz", false,
     {1, 1, 2, 0, 2, 2, 3, 2, 0, 'a', 'b', 3, 'x', 'y', 'z'}},
    {"B stays Base64 text", "user", "Pin", "Photo=AAEC", false, {1, 1, 2, 0, 1, 4, 4, 0, 'A', 'A', 'E', 'C'}},
    {"L in its significant bytes", "user", "Pin", "Big=4294967296", false, {1, 1, 2, 0, 1, 6, 5, 0, 0, 0, 0, 1}},
    {"b carries no value", "user", "Pin", "Tag=1", false, {1, 1, 2, 0, 1, 5}},
    {"item without = skipped", "user", "Pin", "junk\tCardNo=7", false, {1, 1, 2, 0, 1, 1, 1, 7}},
    {"time range ids 8 and 9", "log", "*", "Start_second=256\tEnd_second=65535", false,
     {2, 2, 1, 3, 0, 2, 8, 9, 2, 0x00, 0x01, 2, 0xFF, 0xFF}},
};

TEST(ReadRequestCodec, EncodesTheFixedVectors) {
    const Schema schema(kSchema);
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(g.what);
        auto table = schema.table_by_name(g.table);
        ASSERT_TRUE(table);
        Bytes request;
        // 0 means success, with request filled.
        ASSERT_EQ(encode_read_request(*table, g.fields, g.filter, g.new_record, request), 0);
        EXPECT_EQ(request, g.request);
    }
}

TEST(ReadRequestCodec, RefusesFiltersItCannotEncode) {
    const Schema schema(kSchema);
    auto table = schema.table_by_name("user");
    ASSERT_TRUE(table);
    // Each refused filter with its code: an unknown field, a non-number, 4294967296 (one past the
    // largest 32-bit unsigned value), and a 64-character S value.
    struct Case {
        std::string filter;
        int32_t code;
    } cases[] = {
        {"Nope=1", rc::UNKNOWN_FIELD},
        {"CardNo=abc", rc::BAD_VALUE},
        {"CardNo=4294967296", rc::BAD_VALUE},
        {"Pin=" + std::string(64, 'x'), rc::TOO_LONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        Bytes request;
        EXPECT_EQ(encode_read_request(*table, "Pin", c.filter, false, request), c.code);
    }
    Bytes request;
    // 63 characters are accepted, so the length limit falls between 63 and 64.
    EXPECT_EQ(encode_read_request(*table, "Pin", "Pin=" + std::string(63, 'x'), false, request), 0);
}

TEST(ReadRequestCodec, DecodesTheFixedVectors) {
    const Schema schema(kSchema);
    // One decoder serves three requests, so each start() must begin afresh.
    ReadRequestDecoder d;
    const Bytes every_field = {1, 6, 1, 2, 3, 4, 5, 6, 1, 1, 0};
    // The call order is start(), then read_options(), then one next_value() per condition id, with
    // finished() true once all are read.
    ASSERT_EQ(d.start(schema, every_field), 0);
    ASSERT_EQ(d.read_options(), 0);
    EXPECT_EQ(d.header().table().name, "user");
    EXPECT_EQ(d.header().fields().size(), 6u);
    EXPECT_TRUE(d.new_record());
    EXPECT_TRUE(d.condition_ids().empty());
    EXPECT_TRUE(d.finished());

    // The same bytes as the "time range ids 8 and 9" golden entry.
    const Bytes range = {2, 2, 1, 3, 0, 2, 8, 9, 2, 0x00, 0x01, 2, 0xFF, 0xFF};
    ASSERT_EQ(d.start(schema, range), 0);
    ASSERT_EQ(d.read_options(), 0);
    EXPECT_FALSE(d.new_record());
    ASSERT_EQ(d.condition_ids().size(), 2u);
    EXPECT_EQ(d.condition_ids()[0], read_request::kStartSecondId);
    EXPECT_EQ(d.condition_ids()[1], read_request::kEndSecondId);
    RawValue v;
    // The caller picks the kind of each value; 256 arrives as 0x00, 0x01, low byte first.
    ASSERT_EQ(d.next_value(ValueKind::Int32, v), 0);
    EXPECT_EQ(v.number, 256u);
    // finished() stays false until every condition value has been read.
    EXPECT_FALSE(d.finished());
    ASSERT_EQ(d.next_value(ValueKind::Int32, v), 0);
    EXPECT_EQ(v.number, 65535u);
    EXPECT_TRUE(d.finished());

    const Bytes texts = {1, 1, 2, 0, 2, 2, 3, 2, 0, 'a', 'b', 3, 'x', 'y', 'z'};
    ASSERT_EQ(d.start(schema, texts), 0);
    ASSERT_EQ(d.read_options(), 0);
    // condition_kind turns a field's type letter into the kind to read with.
    ASSERT_EQ(d.next_value(condition_kind('S'), v), 0);
    EXPECT_EQ(std::string(v.bytes.begin(), v.bytes.end()), "ab");
    ASSERT_EQ(d.next_value(condition_kind('s'), v), 0);
    EXPECT_EQ(std::string(v.bytes.begin(), v.bytes.end()), "xyz");
    EXPECT_TRUE(d.finished());
}

TEST(ReadRequestCodec, RefusesMalformedRequests) {
    const Schema schema(kSchema);
    struct Case {
        const char* what;
        Bytes request;
        int32_t start;    // from start()
        // Set to 0 when the failure comes from start() instead.
        int32_t options;  // from read_options(), when start() succeeded
    } cases[] = {
        {"table id not in the schema", {9, 1, 1, 0, 0}, rc::UNKNOWN_TABLE_ID, 0},
        {"field id not in the table", {1, 1, 77, 0, 0}, rc::UNKNOWN_FIELD_ID, 0},
        {"no options byte", {1, 1, 2}, 0, rc::BAD_VALUE},
        {"options neither 0 nor 1,1", {1, 1, 2, 2, 0}, 0, rc::BAD_VALUE},
        {"NewRecord without its second byte", {1, 1, 2, 1}, 0, rc::BAD_VALUE},
        {"NewRecord with a wrong second byte", {1, 1, 2, 1, 0, 0}, 0, rc::BAD_VALUE},
        {"no condition count", {1, 1, 2, 0}, 0, rc::BAD_VALUE},
        {"condition ids cut short", {1, 1, 2, 0, 3, 1}, 0, rc::BAD_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadRequestDecoder d;
        const int32_t r = d.start(schema, c.request);
        EXPECT_EQ(r, c.start);
        // read_options() is called only when start() succeeded, and each failure must leave a
        // reason in why().
        if (r == 0) {
            EXPECT_EQ(d.read_options(), c.options);
            EXPECT_STRNE(d.why(), "");
        }
    }
    // A value that runs past the request.
    ReadRequestDecoder d;
    // The "integer little-endian" golden vector, cut off after two of its four value bytes.
    const Bytes cut = {1, 1, 2, 0, 1, 1, 4, 0x78, 0x56};
    ASSERT_EQ(d.start(schema, cut), 0);
    ASSERT_EQ(d.read_options(), 0);
    RawValue v;
    EXPECT_EQ(d.next_value(ValueKind::Int32, v), rc::BAD_VALUE);
}

TEST(ReadRequestCodec, WhatItEncodesItDecodes) {
    const Schema schema(kSchema);
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(g.what);
        ReadRequestDecoder d;
        ASSERT_EQ(d.start(schema, g.request), 0);
        ASSERT_EQ(d.read_options(), 0);
        EXPECT_EQ(d.header().table().name, g.table);
        EXPECT_EQ(d.new_record(), g.new_record);
        // Field descriptions come from the decoded table's schema line.
        const TableFields fields(d.header().table().line);
        for (uint8_t id : d.condition_ids()) {
            const FieldDesc* f = fields.by_id(id);
            RawValue v;
            // An id with no field in the table is read as Int32.
            ASSERT_EQ(d.next_value(f ? condition_kind(f->type) : ValueKind::Int32, v), 0);
        }
        // Each request must be used up exactly by its condition values.
        EXPECT_TRUE(d.finished());
    }
}

}  // namespace
}  // namespace vant::tables
