// The panel: what every session shares. Its options, its store and files,
// the schema text it reports, the credentials sessions must give, and the
// fault plan.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "panel/faults.h"
#include "panel/options.h"
#include "panel/store.h"

namespace vant::panel {

// The layers above the panel that it holds or names: the event log runs on
// the panel's store, and a medium is the endpoints' word.
class EventLog;
enum class Medium;
// Held by the panel, and named only by reference here.
class Credentials;
class FileStore;
}  // namespace vant::panel

namespace vant::tables {
class Schema;
}  // namespace vant::tables

namespace vant::panel {

// Chunk sizes announced for large replies, by medium: what one frame of the
// host's receive buffer holds (TCP 65536, others 8192, less the session
// header and the chunk offset), the USB and serial package sizes.
inline constexpr uint32_t kChunkTcp = 65528;
inline constexpr uint32_t kChunkUdp = 8184;
inline constexpr uint32_t kChunkUsb = 1024;
inline constexpr uint32_t kChunkSerial = 2048;

// A table of the schema as the store holds it, with its schema line.
struct PanelTable {
    TableShape shape;
    std::string_view line;  // into the panel's schema text

    // The store column of a field name, or -1.
    int column_of(std::string_view field_name) const;
};

// The rows a session's last "NewRecord" read reported, until the host marks
// them (25) or lets them go (26).
struct NewRecordRead {
    const PanelTable* table = nullptr;
    std::vector<int64_t> rows;
};

class Panel {
public:
    // Opens the store and the files folder, loads the schema, sets the
    // parameters. Throws std::runtime_error with a message for the user.
    explicit Panel(PanelOptions options);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    const PanelOptions& options() const { return options_; }
    PanelStore& store() { return *store_; }
    FileStore& files() { return *files_; }
    Credentials& credentials() { return *credentials_; }
    FaultPlan& faults() { return faults_; }
    const std::string& schema_text() const { return schema_; }
    // The schema, split once; its views point into schema_text().
    const tables::Schema& schema() const { return *schema_lines_; }
    // The stored table of a schema line (as a lookup of the schema returns
    // it), or null when the store does not hold that line.
    const PanelTable* table_of_line(std::string_view line) const;

    // A session's pending "NewRecord" read: set replaces, take removes.
    void set_new_record_read(uint32_t session, NewRecordRead read);
    std::optional<NewRecordRead> take_new_record_read(uint32_t session);
    // The area code a host must send in derived-area mode.
    const std::string& area_code() const { return area_code_; }

    // The chunk size announced on a medium (--chunk, else by medium, no more
    // than a Wi-Fi panel's WIFIPackSize).
    uint32_t chunk_size(Medium medium);
    // Whether the panel reports TFEM above 0 (password changes in key form).
    bool tfem();
    uint32_t next_session_number() { return ++sessions_; }
    // The real-time log: events, door states and the polls' answers.
    EventLog& events() { return *events_; }

private:
    PanelOptions options_;
    std::unique_ptr<PanelStore> store_;
    std::unique_ptr<FileStore> files_;
    std::unique_ptr<Credentials> credentials_;
    FaultPlan faults_;
    std::string schema_;
    std::unique_ptr<tables::Schema> schema_lines_;
    std::vector<PanelTable> tables_;
    std::string area_code_;
    std::mutex new_record_mutex_;
    std::unordered_map<uint32_t, NewRecordRead> new_record_reads_;
    std::atomic<uint32_t> sessions_{0};
    std::unique_ptr<EventLog> events_;  // last: its threads stop before the rest goes
};

// An integer parameter value (leading decimal digits, optional sign); def when absent or empty.
int64_t param_integer(PanelStore& store, std::string_view name, int64_t def);

}  // namespace vant::panel
