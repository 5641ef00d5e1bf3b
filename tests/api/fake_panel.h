// A panel played through the scripted transport: it answers each command the
// connection and parameter operations send, from a parameter map and a schema.
#pragma once
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "scripted_port.h"
#include "vantsdk/talven.h"

namespace api_test {

struct FakePanel {
    std::string schema = "user=1,CardNo=i1,Pin=s2,Name=s3\r\ntransaction=2,Cardno=i1,Time_second=i7\r\n";
    std::map<std::string, std::string> params = {{"TFEM", "0"}, {"CMPT", "1"}, {"LockOpenDelay", "5"}};
    std::vector<std::string> set_requests;       // payloads of 3
    std::vector<std::vector<uint8_t>> controls;  // payloads of 5
    int control_error = 0;                       // non-zero: refuse 5 with this error byte
    bool silent_schema = false;                  // never answer 6
    uint32_t crc_damage = 0;                     // XORed into every announced CRC-32
    uint32_t offset_shift = 0;                   // added to the offset every chunk reply names
    std::map<uint16_t, std::vector<std::string>> requests;  // payload of every command, by code
    std::map<uint16_t, int> refuse;              // command -> error byte of a 201 reply
    std::string data_reply;                      // record block answering 8
    std::string count_reply = std::string("\x05\0\0\0", 4);  // data answering 10
    // When set, announced replies go compressed: the packed form of the data.
    std::function<std::string(const std::string&)> pack;
    int32_t unpacked_length_shift = 0;           // added to the unpacked length announced

    static void respond(void* context, uint16_t command, const uint8_t* payload, int32_t length,
                        const uint8_t* header) {
        static_cast<FakePanel*>(context)->answer(command, std::string(payload ? reinterpret_cast<const char*>(payload) : "",
                                                                    static_cast<size_t>(length > 0 ? length : 0)),
                                                 header != nullptr);
    }

    std::string pending;  // data of an announced reply

    static uint32_t get32(const std::string& b, size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b.size() > at + i ? b[at + i] : 0);
        return v;
    }
    static void put32(std::string& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    }

    // Announces data as a bulk reply: flag, length, length, CRC-32, chunk size.
    void announce(const std::string& data, bool header) {
        pending = pack ? pack(data) : data;
        std::string a(1, pack ? '\1' : '\0');
        put32(a, static_cast<uint32_t>(pending.size()));
        put32(a, static_cast<uint32_t>(data.size() + unpacked_length_shift));
        put32(a, static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))) ^
                     crc_damage);
        put32(a, 1004);
        reply(CMD_PREPARE_DATA, a, header);
    }

    void reply(uint16_t code, const std::string& data, bool header) {
        scripted_queue_reply(code, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()),
                             header ? SCRIPTED_ECHO_HEADER : SCRIPTED_NO_HEADER, 0, 0);
    }

    void answer(uint16_t command, const std::string& payload, bool header) {
        requests[command].push_back(payload);
        if (auto it = refuse.find(command); it != refuse.end()) {
            reply(CMD_ACK_ERROR, std::string(1, static_cast<char>(it->second)), header);
            return;
        }
        switch (command) {
            case CMD_GET_DATA:
                if (data_reply.size() <= 1024) {
                    reply(CMD_ACK_OK, data_reply, header);
                } else {
                    announce(data_reply, header);
                }
                break;
            case 10:
                reply(CMD_ACK_OK, count_reply, header);
                break;
            case CMD_GET_DESCRIPTION:
                if (silent_schema) break;
                if (schema.size() <= 1024) {
                    reply(CMD_ACK_OK, schema, header);
                } else {
                    announce(schema, header);  // too big for one reply: a bulk transfer
                }
                break;
            case CMD_DATA_CHUNK: {
                uint32_t offset = get32(payload, 0);
                std::string chunk;
                put32(chunk, offset + offset_shift);
                chunk += pending.substr(std::min<size_t>(offset, pending.size()), 1000);
                reply(CMD_ACK_OK, chunk, header);
                break;
            }
            case CMD_GET_PARAM: {
                std::string out;
                size_t start = 0;
                while (start <= payload.size()) {
                    size_t comma = payload.find(',', start);
                    std::string name = payload.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                    auto it = params.find(name);
                    if (it != params.end()) out += (out.empty() ? "" : ",") + name + "=" + it->second;
                    // A Wi-Fi panel reports its read time-out beside its packet size.
                    if (name == "WIFIPackSize" && params.count("gettimeout"))
                        out += (out.empty() ? "" : ",") + std::string("gettimeout=") + params["gettimeout"];
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
                reply(CMD_ACK_OK, out, header);
                break;
            }
            case CMD_SET_PARAM:
                set_requests.push_back(payload);
                reply(CMD_ACK_OK, "", header);
                break;
            case CMD_CONTROL:
                controls.emplace_back(payload.begin(), payload.end());
                if (control_error != 0) {
                    reply(CMD_ACK_ERROR, std::string(1, static_cast<char>(control_error)), header);
                } else {
                    reply(CMD_ACK_OK, "", header);
                }
                break;
            default:
                reply(CMD_ACK_OK, "", header);
        }
    }
};

}  // namespace api_test
