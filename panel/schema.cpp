/*
 * Produces the panel's built-in schema text and turns any schema text into the table shapes the
 * store creates. builtin_schema joins fixed table lines with CR LF and appends the optional
 * log-format and logfmt lines. table_shapes splits a text with tables::Schema and keeps one shape
 * per reachable, usable line. It names the lines whose table or field names SQL cannot take.
 */
#include "panel/schema.h"

#include <set>

#include "common/key_value.h"
#include "tables/schema.h"

namespace vant::panel {
namespace {

// One line per table: name=id, then field=<type letter><field id>. The first
// field of a line is the table's key ("transaction" has none: it only grows).
constexpr const char* kBuiltinLines[] = {
    "user=1,Pin=s2,CardNo=i1,Password=s3,Group=i4,StartTime=i5,EndTime=i6,Name=s7,SuperAuthorize=i10,Disable=i11",
    "userauthorize=2,Pin=s1,AuthorizeTimezoneId=i2,AuthorizeDoorId=i3",
    "holiday=3,Holiday=i1,HolidayType=i2,Loop=i3",
    "timezone=4,TimezoneId=i1,SunTime1=i2,SunTime2=i3,SunTime3=i4,MonTime1=i5,MonTime2=i6,MonTime3=i7,"
    "TueTime1=i8,TueTime2=i9,TueTime3=i10,WedTime1=i11,WedTime2=i12,WedTime3=i13,ThuTime1=i14,ThuTime2=i15,"
    "ThuTime3=i16,FriTime1=i17,FriTime2=i18,FriTime3=i19,SatTime1=i20,SatTime2=i21,SatTime3=i22,"
    "Hol1Time1=i23,Hol1Time2=i24,Hol1Time3=i25,Hol2Time1=i26,Hol2Time2=i27,Hol2Time3=i28,"
    "Hol3Time1=i29,Hol3Time2=i30,Hol3Time3=i31",
    "transaction=5,Cardno=i1,Pin=s2,Verified=i3,DoorID=i4,EventType=i5,InOutState=i6,Time_second=i7",
    "firstcard=6,DoorID=i1,Pin=s2,TimezoneID=i3",
    "multimcard=7,Index=i1,DoorId=i2,Group1=i3,Group2=i4,Group3=i5,Group4=i6,Group5=i7",
    "inoutfun=8,Index=i1,EventType=i2,InAddr=i3,OutType=i4,OutAddr=i5,OutTime=i6,Reserved=i7",
    "templatev10=9,Pin=s1,FingerID=i2,Valid=i3,Size=i4,Template=B5",
    "userpic=10,Pin=s1,FileName=s2,Size=i3,Content=B4",
};

// Field ids 1-7 of the real-time line name the basic record's fields.
constexpr const char* kRtlogFields = ",Cardno=i1,Pin=s2,Verified=i3,DoorID=i4,EventType=i5,InOutState=i6,Time_second=i7";

}  // namespace

std::string builtin_schema(std::string_view rtlog, bool logfmt_table) {
    std::string text;
    for (const char* line : kBuiltinLines) {
        text += line;
        text += "\r\n";
    }
    // An rtlog of "accessrtlog" adds "accessrtlog=20" followed by the seven basic record fields;
    // an empty rtlog or "none" adds no line.
    if (!rtlog.empty() && rtlog != "none") {
        text += std::string(rtlog) + "=20" + kRtlogFields + "\r\n";
    }
    if (logfmt_table) text += "logfmt=21,Format=i1\r\n";
    return text;
}

std::vector<TableShape> table_shapes(std::string_view schema_text, std::vector<std::string>* skipped) {
    std::vector<TableShape> out;
    // The copy outlives schema, whose line views point into it for the whole loop.
    const std::string text(schema_text);
    const tables::Schema schema(std::string_view{text});
    for (std::string_view line : schema.lines()) {
        const auto table = tables::Schema::table_of_line(line);
        // Lines without a table, or whose id tables::usable_id rejects, give no shape and are not
        // listed in *skipped.
        if (!table || !tables::usable_id(table->id)) continue;
        // Only the first line of a name is ever reached by a lookup.
        const auto first = schema.table_by_name(table->name);
        if (!first || first->line.data() != line.data()) continue;
        TableShape shape;
        shape.name = std::string(table->name);
        shape.id = table->id;
        // Case is ignored, so a table named "Transaction" is also unkeyed.
        shape.keyed = !equals_ignore_case(shape.name, kEventTable);
        bool usable = valid_identifier(shape.name);
        const tables::TableFields fields(line);
        std::set<std::string> seen;  // SQL column names ignore case
        for (const auto& f : fields.all()) {
            std::string lower(f.name);
            for (auto& c : lower) c = ascii_lower(c);
            // Fields "Pin" and "pin" clash once lowered, so that line is skipped; its columns are
            // still collected and then discarded with it.
            if (!valid_identifier(f.name) || !seen.insert(lower).second) usable = false;
            shape.columns.push_back(TableColumn{std::string(f.name), f.type, f.id});
        }
        if (usable) {
            out.push_back(std::move(shape));
        } else if (skipped) {
            skipped->push_back(std::string(table->name));
        }
    }
    return out;
}

}  // namespace vant::panel
