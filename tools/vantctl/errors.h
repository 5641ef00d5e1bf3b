// The meaning of the SDK's result codes, as vantctl prints them, and what a
// user can do about each.
#pragma once
#include <cstdint>
#include <string>

namespace vantctl {

// What a command was doing when a code came back. Some codes mean another
// cause in another place: -101 names an unknown field in a table request but
// is a refused password in the answer to a broadcast change, and -107 is an
// unreadable description while connecting but a damaged file offline.
enum class Doing {
    Exchange,    // a request to a connected panel
    Connecting,  // the session open and the reading of the panel's description
    Broadcast,   // a search, or a change sent by broadcast (setip, setpass)
    ReadingFile  // an offline conversion of a backup or event-log file
};

std::string error_message(int32_t code, Doing doing = Doing::Exchange);
// What to do about a result code (a panel's refusal when positive), or empty
// when there is nothing better to say than its meaning.
std::string error_advice(int32_t code, Doing doing = Doing::Exchange);

}  // namespace vantctl
