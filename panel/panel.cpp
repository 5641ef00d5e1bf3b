/*
 * Builds the state every session shares and answers the panel's shared lookups. The constructor
 * runs in a fixed order: first the SQLite store, files folder and credentials, then the area code
 * and the schema text, whose table shapes are paired with its own lines and created in the store,
 * and then parameters and optional example users. The event log comes last. Store errors surface
 * as std::runtime_error. Afterwards, chunk_size and tfem read parameters live from the store, and
 * pending "NewRecord" reads are kept per session under a mutex.
 */
#include "panel/panel.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "panel/auth.h"
#include "panel/commands.h"
#include "panel/event_log.h"
#include "panel/file_store.h"
#include "panel/log.h"
#include "panel/schema.h"
#include "tables/schema.h"
#include "vantsdk/portix.h"

namespace vant::panel {
namespace {

// Parameters a panel reports when nothing else sets them.
constexpr std::pair<const char*, const char*> kDefaultParams[] = {
    {"~SerialNumber", "VP00000001"}, {"FirmVer", "VP-1.0.0"},       {"DeviceName", "vantpanel"},
    {"LockCount", "4"},              {"ReaderCount", "4"},          {"AuxInCount", "4"},
    {"AuxOutCount", "4"},            {"NetMask", "255.255.255.0"},  {"GATEIPAddress", "0.0.0.0"},
    {"Door1Drivertime", "5"},        {"Door1Detectortime", "15"},   {"WIFIPackSize", "2048"},
    {"gettimeout", "600000"},
};

constexpr size_t kSchemaFileLimit = 65536;

std::string load_schema(const PanelOptions& o) {
    if (o.schema_file.empty()) return builtin_schema(o.rtlog, o.logfmt_table);
    std::ifstream in(o.schema_file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the schema file " + o.schema_file);
    // Reads one byte past the limit, so a file of exactly 65536 bytes passes and one of 65537 is
    // caught by the size check below.
    std::string text(kSchemaFileLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kSchemaFileLimit) throw std::runtime_error("the schema file is larger than 64 KiB");
    // A NUL byte ends the schema and everything after it is dropped; with no NUL, find gives npos
    // and the whole text stays.
    text = text.substr(0, text.find('\0'));
    return text;
}

// Writes users Pin 1..count (a keyed write: a later start with the same
// --db updates them), with a card number and a name where the table has them.
void write_sample_users(PanelStore& store, const PanelTable* user, uint32_t count) {
    // Every row written sets column 0, so Pin must be the first column and the key; a missing or
    // unkeyed user table, or Pin elsewhere, stops start-up.
    if (!user || !user->shape.keyed || user->column_of("Pin") != 0)
        throw std::runtime_error("--users needs a user table whose key is Pin");
    const int card = user->column_of("CardNo");
    const int name = user->column_of("Name");
    // column_of gives -1 when absent and 0 is Pin, so only a later number column takes card
    // numbers and only a later text column takes names.
    const bool with_card = card > 0 && column_kind(user->shape.columns[card].type) == ColumnKind::number;
    const bool with_name = name > 0 && column_kind(user->shape.columns[name].type) == ColumnKind::text;
    const bool pin_is_text = column_kind(user->shape.columns[0].type) == ColumnKind::text;
    std::vector<size_t> columns = {0};
    if (with_card) columns.push_back(static_cast<size_t>(card));
    if (with_name) columns.push_back(static_cast<size_t>(name));
    std::vector<std::string> texts;  // the values' views point into these: never reallocated
    texts.reserve(2 * static_cast<size_t>(count));
    std::vector<FieldValue> values;
    for (uint32_t i = 1; i <= count; ++i) {
        texts.push_back(std::to_string(i));
        // Values follow the order of columns: for count 2 with both extras they are Pin 1, card
        // 1000001, "User 1", Pin 2, card 1000002, "User 2".
        values.push_back(pin_is_text ? FieldValue{0, texts.back()} : FieldValue{i, {}});
        if (with_card) values.push_back(FieldValue{1000000u + i, {}});
        if (with_name) {
            texts.push_back("User " + std::to_string(i));
            values.push_back(FieldValue{0, texts.back()});
        }
    }
    store.write_rows(user->shape, columns, values);
    log_line("wrote %u example users", count);
}

}  // namespace

int64_t param_integer(PanelStore& store, std::string_view name, int64_t def) {
    const auto value = store.param(name);
    if (!value || value->empty()) return def;
    // A value with no leading digits, such as "off", gives 0, not def.
    return std::strtoll(value->c_str(), nullptr, 10);
}

Panel::Panel(PanelOptions options) : options_(std::move(options)), faults_(options_.faults) {
    try {
        store_ = open_sqlite_store(options_.db_file);
    } catch (const StoreError& e) {
        throw std::runtime_error(e.what());
    }
    files_ = std::make_unique<FileStore>(options_.files_dir, options_.max_file);
    credentials_ = std::make_unique<Credentials>(options_.password);

    char code[64] = {};
    // The area text must give a non-empty code; derived-area logins compare against the stored
    // code.
    if (Create_AreaCode_String(options_.area.c_str(), code) != 0 || code[0] == '\0')
        throw std::runtime_error("the area text '" + options_.area + "' is not a usable area");
    area_code_ = code;

    schema_ = load_schema(options_);
    if (schema_.size() >= kSchemaArea)
        log_line("warning: the schema text has %zu bytes; a host keeps at most %zu", schema_.size(), kSchemaArea - 1);
    schema_lines_ = std::make_unique<tables::Schema>(std::string_view(schema_));
    std::vector<std::string> skipped;
    // table_shapes parses its own copy, so each shape is paired here with the line from
    // schema_lines_, whose views point into schema_; table_of_line relies on those exact views.
    std::vector<TableShape> shapes = table_shapes(schema_, &skipped);
    for (auto& shape : shapes) {
        const auto ref = schema_lines_->table_by_name(shape.name);
        if (ref) tables_.push_back(PanelTable{std::move(shape), ref->line});
    }
    try {
        std::vector<TableShape> created;
        for (const auto& t : tables_) created.push_back(t.shape);
        store_->create_tables(created);
        for (const auto& name : skipped) log_line("schema table '%s' has names SQL cannot take; not stored", name.c_str());

        // Defaults come first, then values the options fix at each start, then --param. So --param
        // CMPT=WIFI wins over an absent --wifi, and an empty value removes a parameter altogether.
        for (const auto& [name, value] : kDefaultParams) store_->set_default_param(name, value);
        const bool derived = options_.auth == AuthMode::derived || options_.auth == AuthMode::derived_area;
        std::vector<std::pair<std::string, std::string>> set = {
            {"TFEM", derived ? "1" : "0"},
            {"CMPT", options_.wifi ? "WIFI" : "LAN"},
            {"IPAddress", options_.bind_address},
        };
        store_->set_params(set);
        for (const auto& [name, value] : options_.params) {
            if (value.empty()) store_->remove_param(name);
            else store_->set_params({{name, value}});
        }
        if (options_.sample_users > 0) {
            const auto user = schema_lines_->table_by_name("user");
            write_sample_users(*store_, user ? table_of_line(user->line) : nullptr, options_.sample_users);
        }
    } catch (const StoreError& e) {
        throw std::runtime_error(std::string("database: ") + e.what());
    }
    events_ = std::make_unique<EventLog>(*this);
}

Panel::~Panel() = default;

uint32_t Panel::chunk_size(Medium medium) {
    uint32_t size = options_.chunk_size;
    if (size == 0) {
        switch (medium) {
            case Medium::tcp: size = kChunkTcp; break;
            case Medium::udp: size = kChunkUdp; break;
            case Medium::usb: size = kChunkUsb; break;
            case Medium::serial: size = kChunkSerial; break;
        }
    }
    try {
        const auto cmpt = store_->param("CMPT");
        if (cmpt && cmpt->find("WIFI") != std::string::npos) {
            const int64_t pack = param_integer(*store_, "WIFIPackSize", 0);
            // With CMPT "WIFI" and WIFIPackSize 2048, a TCP chunk of 65528 drops to 2048; a pack
            // below 64 or not below the size changes nothing, and a store error keeps the medium's
            // size.
            if (pack >= 64 && pack < size) size = static_cast<uint32_t>(pack);
        }
    } catch (const StoreError&) {
    }
    return size;
}

int PanelTable::column_of(std::string_view field_name) const {
    for (size_t k = 0; k < shape.columns.size(); ++k)
        if (shape.columns[k].name == field_name) return static_cast<int>(k);
    return -1;
}

const PanelTable* Panel::table_of_line(std::string_view line) const {
    // Matches by address and length, not text: only a view obtained from schema() finds its table,
    // while an equal copy of the line does not.
    for (const auto& t : tables_)
        if (t.line.data() == line.data() && t.line.size() == line.size()) return &t;
    return nullptr;
}

void Panel::set_new_record_read(uint32_t session, NewRecordRead read) {
    // Both calls take the same mutex, so sessions may call them concurrently; set replaces any
    // read already pending for that session.
    std::lock_guard lock(new_record_mutex_);
    new_record_reads_[session] = std::move(read);
}

std::optional<NewRecordRead> Panel::take_new_record_read(uint32_t session) {
    std::lock_guard lock(new_record_mutex_);
    auto it = new_record_reads_.find(session);
    if (it == new_record_reads_.end()) return std::nullopt;
    NewRecordRead read = std::move(it->second);
    new_record_reads_.erase(it);
    return read;
}

bool Panel::tfem() { return param_integer(*store_, "TFEM", 0) > 0; }

}  // namespace vant::panel
