// Internals that the exported functions do not show: the "sendpause" option
// as the session keeps it, the area letter of an unknown zone, and the
// internal API that discovery uses to build its own session records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/crc32.h"
#include "common/le.h"
#include "common/live_registry.h"
#include "protocol/bulk.h"
#include "protocol/exchange.h"
#include "protocol/last_error.h"
#include "protocol/session.h"
#include "scripted_port.h"
#include "vantsdk/talven.h"

using namespace vant::protocol;

namespace {

class InternalTest : public ::testing::Test {
protected:
    void SetUp() override {
        scripted_reset();
        const char* existing = std::getenv("VANTSDK_PLUGIN_PATH");
        std::string path = SCRIPTED_ZONE_DIR;
        if (existing && *existing) path += std::string(":") + existing;
        setenv("VANTSDK_PLUGIN_PATH", path.c_str(), 1);
    }
};

TEST_F(InternalTest, SendPauseOptionIsKeptBySession) {
    for (auto [text, pause] : {std::pair{"sendpause=0", 0}, {"sendpause=250", 250}, {"timeout=10", -1},
                               {"sendpause=-3", -1}, {"sendpause=", -1}}) {
        scripted_reset();
        scripted_queue_reply(CMD_ACK_OK, nullptr, 0, SCRIPTED_ECHO_HEADER, 0, 0);
        void* options = TALVEN_NEWOPTIONS(text, ",");
        int32_t error = 1;
        void* handle = TALVEN_INITExt(SCRIPTED_PORT_PATH, "127.0.0.1", 4370, 0, 0, options, "", &error);
        TALVEN_FREEOPTIONS(options);
        {
            SessionRef s = find_session(handle);
            ASSERT_TRUE(s) << text;
            EXPECT_EQ(s->send_pause_ms, pause) << text;
        }
        TALVEN_CLOSE(handle);
        EXPECT_FALSE(find_session(handle));
    }
}

// A host's pointer to a closed session stays refused after a new session's
// record took the closed one's address: the exported functions reach the
// new session only through its own pointer. The records are placed in one
// storage by hand, so the address is reused whatever the allocator does.
TEST_F(InternalTest, ClosedSessionPointerIsRefusedAfterItsAddressIsReused) {
    alignas(Session) unsigned char storage[sizeof(Session)];
    Session* first = new (storage) Session;
    prepare_session(*first, TransportKind::Other, 1, 0);
    void* stale = register_session(first);
    ASSERT_EQ(retire_session(stale), first);
    first->~Session();

    Session* second = new (storage) Session;
    prepare_session(*second, TransportKind::Other, 1, 0);
    second->block.bulk_timeout_ms = 1234;
    void* live = register_session(second);
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
    EXPECT_NE(live, stale);
    EXPECT_NE(live, static_cast<void*>(second)) << "the host's pointer is a token, not the record's address";

    EXPECT_FALSE(find_session(stale));
    uint16_t command = 1;
    int32_t length = 0;
    uint8_t byte = 0;
    EXPECT_EQ(TALVEN_SENDCMD(stale, &command, nullptr, &length, 0, 10), ERR_INVALID_SESSION);
    EXPECT_EQ(TALVEN_SENDDATA(stale, &byte, 1, 0, 10), ERR_INVALID_SESSION);
    EXPECT_EQ(TALVEN_READCMDDATA(stale, &command, &byte, &length, 0, 10), ERR_INVALID_SESSION);
    EXPECT_EQ(TALVEN_SENDCMDDATA(stale, &command, nullptr, &length, &byte, 1, 10), ERR_INVALID_SESSION);
    TALVEN_SETPARAM(stale, TALVEN_PARAM_BULK_TIMEOUT, 99);
    EXPECT_EQ(second->block.bulk_timeout_ms, 1234);
    TALVEN_CLOSE(stale);  // would free the second record if the stale pointer reached it
    {
        SessionRef found = find_session(live);
        ASSERT_TRUE(found);
        EXPECT_EQ(found.get(), second);
    }
    TALVEN_SETPARAM(live, TALVEN_PARAM_BULK_TIMEOUT, 99);
    EXPECT_EQ(second->block.bulk_timeout_ms, 99);

    ASSERT_EQ(retire_session(live), second);
    EXPECT_EQ(retire_session(live), nullptr) << "retired once only";
    second->~Session();
}

// The registry itself: tokens never repeat and are never the object's
// address; a lookup of anything else finds nothing; a retire waits for the
// holds in flight and lookups that start meanwhile find nothing.
TEST(LiveRegistry, TokensAreNeverReusedAndRetireWaitsForHolds) {
    vant::LiveRegistry<int> registry;
    int object = 7;
    void* first = registry.add(&object);
    ASSERT_EQ(registry.retire(first), &object);
    void* second = registry.add(&object);
    EXPECT_NE(first, second);
    EXPECT_NE(second, static_cast<void*>(&object));
    EXPECT_FALSE(registry.find(first));
    EXPECT_FALSE(registry.find(nullptr));
    EXPECT_FALSE(registry.find(&object));
    EXPECT_EQ(registry.retire(first), nullptr);

    auto held = registry.find(second);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, 7);
    std::atomic<bool> retired{false};
    int* taken = nullptr;
    std::thread retiring([&] {
        taken = registry.retire(second);
        retired = true;
    });
    // Once lookups find nothing the retire has begun; it cannot end while
    // this hold lasts.
    while (registry.find(second)) std::this_thread::yield();
    EXPECT_FALSE(retired.load());
    held = {};
    retiring.join();
    EXPECT_TRUE(retired.load());
    EXPECT_EQ(taken, &object);
    EXPECT_FALSE(registry.find(second));
}

TEST(AreaLetter, UnknownZoneCountsAsEightHoursEast) {
    EXPECT_EQ(area_letter(std::nullopt), 'D');
    EXPECT_EQ(area_letter(-480), 'D');
    EXPECT_EQ(area_letter(-421), 'D');  // +7:01
    EXPECT_EQ(area_letter(-420), 'O');  // +7:00
    EXPECT_EQ(area_letter(-539), 'D');  // +8:59
    EXPECT_EQ(area_letter(-540), 'O');  // +9:00
    EXPECT_EQ(area_letter(480), 'O');
}

TEST_F(InternalTest, DiscoveryStyleRecordExchangesThroughItsOwnBinding) {
    // What discovery does: a record of its own, a transport bound by name,
    // the block set up by hand, and the last-error code written directly.
    auto s = std::make_unique<Session>();
    prepare_session(*s, TransportKind::Other, 0xFF, 0);
    s->block.package_size = 65536;
    ASSERT_TRUE(s->transport_library.load(SCRIPTED_PORT_PATH));
    s->entry = bind_entry_points(s->transport_library);
    EXPECT_TRUE(s->entry.has_session());
    // The scripted transport offers discovery's two entry points as well.
    EXPECT_NE(s->entry.init_by_ip, nullptr);
    EXPECT_NE(s->entry.read_ext, nullptr);
    s->transport = s->entry.init(&s->block, "127.0.0.1", 65535, 0);
    ASSERT_NE(s->transport, nullptr);
    s->send_pause_ms = 0;

    scripted_queue_reply(CMD_ACK_OK, reinterpret_cast<const uint8_t*>("IP=1"), 4, SCRIPTED_NO_HEADER, 0, 0);
    ReplyView reply;
    ASSERT_EQ(exchange(*s, 20, {}, 100, reply), 0);
    EXPECT_EQ(reply.code, CMD_ACK_OK);
    EXPECT_EQ(std::string(reply.data.begin(), reply.data.end()), "IP=1");
    EXPECT_EQ(scripted_call_at(1)->block.device_address, 0xFF);
    EXPECT_EQ(scripted_call_at(1)->block.package_size, 65536);

    set_last_error(-203);
    EXPECT_EQ(TALVEN_LASTERROR(), -203);
    s.reset();  // closes the transport, then unloads the library
    EXPECT_EQ(scripted_open_handles(), 0);
}

// A transport that tells the CRC-32 of what it stored (PORTIX_READCRC): the
// bulk read joins the chunks' checks from it instead of passing over the data
// again, so a told CRC that does not match the data fails the read with -9
// although the data are sound; a true one passes, chunks stored in place too.
PORTIX_READ_FN g_scripted_read = nullptr;
uint32_t g_crc_damage = 0;
int g_crc_reads = 0;
int32_t read_telling_crc(HandleComm* block, int32_t* code, uint8_t* buffer, int32_t* length, int32_t timeout_ms,
                         uint32_t* stored_crc) {
    const int32_t result = g_scripted_read(block, code, buffer, length, timeout_ms);
    if (result > 0 && stored_crc) {
        *stored_crc = vant::crc32(std::span<const uint8_t>(buffer, static_cast<size_t>(*length))) ^ g_crc_damage;
        ++g_crc_reads;
    }
    return result;
}

TEST_F(InternalTest, BulkCheckIsJoinedFromTheCrcTheTransportTells) {
    std::vector<uint8_t> data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    for (const auto& [damage, expected] : {std::pair<uint32_t, int32_t>{0, 40}, {1, ERR_CMD_DATA_CRC_ERROR}}) {
        SCOPED_TRACE(damage);
        scripted_reset();
        auto s = std::make_unique<Session>();
        prepare_session(*s, TransportKind::Other, 1, 0);
        s->block.package_size = 65536;
        ASSERT_TRUE(s->transport_library.load(SCRIPTED_PORT_PATH));
        s->entry = bind_entry_points(s->transport_library);
        g_scripted_read = s->entry.read;
        s->entry.read_crc = &read_telling_crc;
        g_crc_damage = damage;
        g_crc_reads = 0;
        s->transport = s->entry.init(&s->block, "127.0.0.1", 4370, 0);
        ASSERT_NE(s->transport, nullptr);
        s->send_pause_ms = 0;

        // Announced: 40 plain bytes in chunks of 16 (at 0 and 24: the
        // session's area; at 16: in place in the buffer), then the end.
        std::vector<uint8_t> announcement(17, 0);
        vant::le::put32(announcement.data() + 1, 40);
        vant::le::put32(announcement.data() + 5, 40);
        vant::le::put32(announcement.data() + 9, vant::crc32(data));
        vant::le::put32(announcement.data() + 13, 20);
        scripted_queue_reply(CMD_PREPARE_DATA, announcement.data(), 17, SCRIPTED_NO_HEADER, 0, 0);
        for (uint32_t at : {0u, 16u, 32u}) {
            std::vector<uint8_t> chunk(4);
            vant::le::put32(chunk.data(), at);
            chunk.insert(chunk.end(), data.begin() + at, data.begin() + std::min<uint32_t>(at + 16, 40));
            scripted_queue_reply(CMD_ACK_OK, chunk.data(), static_cast<int32_t>(chunk.size()), SCRIPTED_NO_HEADER, 0, 0);
        }
        scripted_queue_reply(CMD_ACK_OK, nullptr, 0, SCRIPTED_NO_HEADER, 0, 0);

        std::vector<uint8_t> buffer(40, 0);
        buffer[0] = 'f';
        uint16_t command = 23;
        int32_t length = 40;
        EXPECT_EQ(read_command_data(*s, command, buffer.data(), length, 1, 100), expected);
        EXPECT_EQ(g_crc_reads, 5) << "every read went through READCRC";
        if (expected >= 0) {
            EXPECT_EQ(buffer, data);
        }
        s.reset();
    }
}

// A two-part request reads as the joined bytes from any offset, across the
// seam between its head and its body too, and its CRC is the joined bytes'.
TEST(RequestParts, ReadAsTheJoinedBytes) {
    const std::vector<uint8_t> head = {1, 2, 3};
    std::vector<uint8_t> body(10);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(100 + i);
    struct Case { const char* what; std::span<const uint8_t> head, body; };
    for (const Case& c : {Case{"head and body", head, body}, Case{"body alone", {}, body},
                          Case{"head alone", head, {}}}) {
        SCOPED_TRACE(c.what);
        const RequestParts parts{c.head, c.body};
        std::vector<uint8_t> whole(c.head.begin(), c.head.end());
        whole.insert(whole.end(), c.body.begin(), c.body.end());
        ASSERT_EQ(parts.size(), whole.size());
        EXPECT_EQ(parts.crc(), vant::crc32(whole));
        for (size_t offset = 0; offset <= whole.size(); ++offset) {
            for (size_t count = 0; offset + count <= whole.size(); ++count) {
                std::vector<uint8_t> out(count, 0xEE);
                parts.copy(offset, count, out.data());
                EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin() + static_cast<std::ptrdiff_t>(offset)))
                    << "offset " << offset << " count " << count;
            }
        }
    }
}

TEST(TransportKind, NamesAreComparedOnTheirPrefix) {
    EXPECT_EQ(transport_kind("TCP"), TransportKind::Tcp);
    EXPECT_EQ(transport_kind("TCPX"), TransportKind::Tcp);
    EXPECT_EQ(transport_kind("USB"), TransportKind::Usb);
    EXPECT_EQ(transport_kind("RS232"), TransportKind::Rs232);
    EXPECT_EQ(transport_kind("RS23"), TransportKind::Other);
    EXPECT_EQ(transport_kind("tcp"), TransportKind::Other);
    EXPECT_EQ(transport_kind(nullptr), TransportKind::Other);
}

}  // namespace
