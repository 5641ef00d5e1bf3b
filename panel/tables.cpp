// Table commands: 7 writes rows, 8 reads them, 9 deletes, 10 counts, 25 and
// 26 end a "NewRecord" read. Record blocks are taken apart and built with the
// SDK's own record codec (tables/record_codec.h); the rows live in the store.
//
// A record block names its table and fields by id. Writes upsert by the
// table's key (its first field); the event table appends. Each record of a
// count or delete block is a selection: the rows whose given fields equal
// the given values. A read names the fields to report, in order, and
// conditions in the read request's own value encoding.
#include <algorithm>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/le.h"
#include "panel/auth.h"
#include "panel/commands.h"
#include "common/result_code.h"
#include "panel/log.h"
#include "panel/panel.h"
#include "tables/read_request.h"
#include "tables/record_codec.h"

namespace vant::panel {
namespace {

using tables::BlockHeader;
using tables::RawValue;
using tables::ValueKind;
namespace read_request = tables::read_request;

// Largest read answer: what a host can take in one read.
constexpr size_t kMaxReadReply = 32u * 1024 * 1024;

// A request refused: the error byte, and why for the log.
struct Refusal {
    uint8_t error;
    std::string why;
};

Reply refuse(CommandContext& context, const char* command, const Refusal& r) {
    log_line("session %u: %s refused: %s", context.session_number, command, r.why.c_str());
    return Reply::refuse(r.error);
}

// The error byte of a header the codec could not read.
Refusal header_refusal(int32_t code) {
    switch (code) {
        case rc::UNKNOWN_TABLE_ID: return {error_byte::kNoTable, "table id not in the schema"};
        case rc::UNKNOWN_FIELD_ID: return {error_byte::kNoField, "field id not in the table"};
        default: return {error_byte::kMalformed, "malformed block header (" + std::to_string(code) + ")"};
    }
}

// A record block taken apart: the table, the store column and kind of each
// field of the header, and the values of every field that carries bytes,
// record after record. Values point into the block.
struct DecodedBlock {
    const PanelTable* table = nullptr;
    std::vector<size_t> columns;  // store columns of the fields that carry bytes, in header order
    std::vector<FieldValue> values;
    size_t records = 0;
};

std::optional<Refusal> decode_block(const Panel& panel, std::span<const uint8_t> block, DecodedBlock& out) {
    BlockHeader header;
    if (int32_t r = header.read(panel.schema(), block); r < 0) return header_refusal(r);
    out.table = panel.table_of_line(header.table().line);
    if (out.table == nullptr) return Refusal{error_byte::kNoTable, "table " + std::string(header.table().name) + " not stored"};
    std::vector<ValueKind> kinds;
    for (const tables::FieldDesc* f : header.fields()) {
        if (f->kind() == ValueKind::None) continue;  // carries nothing in either direction
        const int column = out.table->column_of(f->name);
        if (column < 0) return Refusal{error_byte::kNoField, "field " + std::string(f->name) + " not stored"};
        out.columns.push_back(static_cast<size_t>(column));
        kinds.push_back(f->kind());
    }
    const uint8_t* p = block.data() + header.body_offset();
    const uint8_t* const end = block.data() + block.size();
    if (kinds.empty()) {
        if (p != end) return Refusal{error_byte::kMalformed, "values for fields that carry none"};
        return std::nullopt;
    }
    while (p < end) {
        for (ValueKind kind : kinds) {
            if (p == end) return Refusal{error_byte::kMalformed, "block ends inside a record"};
            RawValue raw;
            const int32_t used = tables::read_value(kind, {p, static_cast<size_t>(end - p)}, raw);
            if (used < 0) return Refusal{error_byte::kMalformed, "a value runs past the block"};
            p += used;
            FieldValue v;
            v.number = raw.number;
            v.bytes = std::string_view(reinterpret_cast<const char*>(raw.bytes.data()), raw.bytes.size());
            out.values.push_back(v);
        }
        ++out.records;
    }
    return std::nullopt;
}

// The records of a block as selections: every given field equals its value.
std::vector<Selection> selections_of(const DecodedBlock& b) {
    std::vector<Selection> out;
    out.reserve(b.records);
    const size_t n = b.columns.size();
    for (size_t r = 0; r < b.records; ++r) {
        Selection s;
        for (size_t k = 0; k < n; ++k) s.push_back(Condition{b.columns[k], Condition::Test::equal, b.values[r * n + k]});
        out.push_back(std::move(s));
    }
    return out;
}

// A parsed read request.
struct ReadRequest {
    const PanelTable* table = nullptr;
    std::vector<uint8_t> field_ids;      // as requested, for the answer's header
    std::vector<ValueKind> kinds;         // of each requested field, in the record encoding
    RowQuery query;
    bool new_record = false;
    bool matches_nothing = false;         // a B condition that is not Base64 matches no row
    std::vector<std::string> decoded;     // bytes of B conditions, which the query points into
};

// The column and value kind a condition tests: a field of the table, or the
// time range's start or end on Time_second.
std::optional<Refusal> condition_target(const ReadRequest& out, const tables::FieldDesc* f, uint8_t id, Condition& c,
                                        ValueKind& kind) {
    if (f != nullptr) {
        kind = tables::condition_kind(f->type);
        if (kind == ValueKind::None)
            return Refusal{error_byte::kBadCondition, "condition on " + std::string(f->name) + " carries no value"};
        const int column = out.table->column_of(f->name);
        if (column < 0) return Refusal{error_byte::kNoField, "field " + std::string(f->name) + " not stored"};
        c.column = static_cast<size_t>(column);
        return std::nullopt;
    }
    if (id != read_request::kStartSecondId && id != read_request::kEndSecondId)
        return Refusal{error_byte::kNoField, "condition field id " + std::to_string(id) + " not in the table"};
    kind = ValueKind::Int32;
    const int column = out.table->column_of(read_request::kTimeField);
    if (column < 0 || column_kind(out.table->shape.columns[static_cast<size_t>(column)].type) != ColumnKind::number)
        return Refusal{error_byte::kBadCondition, "time range on a table without Time_second"};
    c.column = static_cast<size_t>(column);
    c.test = id == read_request::kStartSecondId ? Condition::Test::at_least : Condition::Test::at_most;
    return std::nullopt;
}

// The host sends a B condition as its Base64 text: the condition compares
// the bytes it stands for (kept in out.decoded). Text that is not Base64
// matches no row.
void decode_bytes_condition(ReadRequest& out, Condition& c) {
    std::string& bytes = out.decoded.emplace_back(base64::decoded_size_bound(c.value.bytes.size()), '\0');
    const int32_t n = base64::decode_strict(c.value.bytes, reinterpret_cast<uint8_t*>(bytes.data()));
    if (n < 0) {
        out.matches_nothing = true;
        bytes.clear();
    } else {
        bytes.resize(static_cast<size_t>(n));
    }
    c.value.bytes = bytes;
}

// The requested fields: each must be stored.
std::optional<Refusal> requested_fields(const BlockHeader& header, ReadRequest& out) {
    if (auto refusal = requested_fields(header, out)) return refusal;
    return std::nullopt;
}

std::optional<Refusal> parse_read(const Panel& panel, std::span<const uint8_t> request, ReadRequest& out) {
    tables::ReadRequestDecoder decoder;
    if (int32_t r = decoder.start(panel.schema(), request); r < 0) return header_refusal(r);
    const BlockHeader& header = decoder.header();
    out.table = panel.table_of_line(header.table().line);
    if (out.table == nullptr) return Refusal{error_byte::kNoTable, "table " + std::string(header.table().name) + " not stored"};
    if (header.fields().empty()) return Refusal{error_byte::kMalformed, "no field requested"};
    for (const tables::FieldDesc* f : header.fields()) {
        const int column = out.table->column_of(f->name);
        if (column < 0) return Refusal{error_byte::kNoField, "field " + std::string(f->name) + " not stored"};
        out.field_ids.push_back(static_cast<uint8_t>(f->id));
        out.kinds.push_back(f->kind());
        out.query.columns.push_back(static_cast<size_t>(column));
    }

    if (decoder.read_options() < 0) return Refusal{error_byte::kMalformed, decoder.why()};
    out.new_record = decoder.new_record();
    const std::span<const uint8_t> ids = decoder.condition_ids();

    const tables::TableFields fields(out.table->line);
    out.decoded.reserve(ids.size());  // the query keeps views into these strings
    for (uint8_t id : ids) {
        const tables::FieldDesc* f = fields.by_id(static_cast<int8_t>(id));
        Condition c;
        ValueKind kind = ValueKind::None;
        if (auto refusal = condition_target(out, f, id, c, kind)) return refusal;
        RawValue raw;
        if (decoder.next_value(kind, raw) < 0)
            return Refusal{error_byte::kMalformed, "a condition value runs past the request"};
        c.value.number = raw.number;
        c.value.bytes = std::string_view(reinterpret_cast<const char*>(raw.bytes.data()), raw.bytes.size());
        if (f != nullptr && f->type == 'B') decode_bytes_condition(out, c);
        out.query.where.push_back(c);
    }
    if (!decoder.finished()) return Refusal{error_byte::kMalformed, "bytes after the last condition"};
    out.query.unreported_only = out.new_record;
    return std::nullopt;
}

}  // namespace

Reply handle_set_data(CommandContext& context, std::span<const uint8_t> request) {
    DecodedBlock block;
    if (auto r = decode_block(context.panel, request, block)) return refuse(context, "write", *r);
    const TableShape& shape = block.table->shape;
    for (size_t k = 0; k < block.columns.size(); ++k)
        if (std::count(block.columns.begin(), block.columns.end(), block.columns[k]) > 1)
            return refuse(context, "write", {error_byte::kMalformed, "a field given twice"});
    if (block.records > 0 && shape.keyed &&
        std::find(block.columns.begin(), block.columns.end(), size_t{0}) == block.columns.end())
        return refuse(context, "write", {error_byte::kNoKey, shape.name + " rows need " + shape.columns.at(0).name});
    context.panel.store().write_rows(shape, block.columns, block.values);
    log_line("session %u: table %s: %zu row(s) written", context.session_number, shape.name.c_str(), block.records);
    return Reply::ok();
}

Reply handle_delete_data(CommandContext& context, std::span<const uint8_t> request) {
    DecodedBlock block;
    if (auto r = decode_block(context.panel, request, block)) return refuse(context, "delete", *r);
    // No selection deletes nothing: an empty block never empties a table.
    const uint64_t removed = context.panel.store().delete_rows(block.table->shape, selections_of(block));
    log_line("session %u: table %s: %llu row(s) deleted by %zu selection(s)", context.session_number,
             block.table->shape.name.c_str(), static_cast<unsigned long long>(removed), block.records);
    return Reply::ok();
}

Reply handle_count_data(CommandContext& context, std::span<const uint8_t> request) {
    DecodedBlock block;
    if (auto r = decode_block(context.panel, request, block)) return refuse(context, "count", *r);
    // A block without records (the host's empty filter) counts every row.
    const uint64_t n = context.panel.store().count_rows(block.table->shape, selections_of(block));
    std::vector<uint8_t> data(4);
    le::put32(data.data(), static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)));
    return Reply::ok(std::move(data));
}

Reply handle_get_data(CommandContext& context, std::span<const uint8_t> request) {
    ReadRequest read;
    if (auto r = parse_read(context.panel, request, read)) return refuse(context, "read", *r);
    const TableShape& shape = read.table->shape;

    std::vector<uint8_t> out;
    out.reserve(4096);
    out.push_back(static_cast<uint8_t>(shape.id));
    out.push_back(static_cast<uint8_t>(read.field_ids.size()));
    out.insert(out.end(), read.field_ids.begin(), read.field_ids.end());
    std::vector<int64_t> rows;
    size_t count = 0;
    bool too_large = false;
    if (!read.matches_nothing) {
        context.panel.store().read_rows(shape, read.query, [&](int64_t row, std::span<const FieldValue> values) {
            if (too_large) return;
            size_t size = 0;
            for (size_t k = 0; k < values.size(); ++k) {
                const RawValue raw{values[k].number,
                                   {reinterpret_cast<const uint8_t*>(values[k].bytes.data()), values[k].bytes.size()}};
                if (!tables::value_fits(read.kinds[k], raw)) {
                    too_large = true;
                    return;
                }
                size += tables::value_size(read.kinds[k], raw);
            }
            if (out.size() + size > kMaxReadReply) {
                too_large = true;
                return;
            }
            size_t at = out.size();
            out.resize(at + size);
            for (size_t k = 0; k < values.size(); ++k) {
                const RawValue raw{values[k].number,
                                   {reinterpret_cast<const uint8_t*>(values[k].bytes.data()), values[k].bytes.size()}};
                tables::write_value(read.kinds[k], raw, out.data() + at);
                at += tables::value_size(read.kinds[k], raw);
            }
            if (read.new_record) rows.push_back(row);
            ++count;
        });
    }
    if (too_large) return refuse(context, "read", {error_byte::kTooLarge, "the answer is larger than a host can take"});
    log_line("session %u: table %s: %zu row(s) read%s", context.session_number, shape.name.c_str(), count,
             read.new_record ? " (new records)" : "");
    if (read.new_record) context.panel.set_new_record_read(context.session_number, NewRecordRead{read.table, std::move(rows)});
    return Reply::ok(std::move(out));
}

// 25: the rows of the session's last "NewRecord" read of this table are
// reported; 26: they are not (the host failed to take them).
Reply handle_new_record_done(CommandContext& context, std::span<const uint8_t> request) {
    if (request.size() != 1) return refuse(context, "new-record mark", {error_byte::kMalformed, "not one table id byte"});
    auto read = context.panel.take_new_record_read(context.session_number);
    if (read && read->table->shape.id == static_cast<int8_t>(request[0])) {
        context.panel.store().mark_reported(read->table->shape, read->rows);
        log_line("session %u: table %s: %zu new record(s) marked reported", context.session_number,
                 read->table->shape.name.c_str(), read->rows.size());
    }
    return Reply::ok();
}

Reply handle_new_record_failed(CommandContext& context, std::span<const uint8_t> request) {
    if (request.size() != 1) return refuse(context, "new-record release", {error_byte::kMalformed, "not one table id byte"});
    context.panel.take_new_record_read(context.session_number);
    return Reply::ok();
}

}  // namespace vant::panel
