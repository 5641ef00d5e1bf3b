// The meaning of the SDK's result codes, as vantctl prints them, and what a
// user can do about each.
#pragma once
#include <cstdint>
#include <string>

namespace vantctl {

std::string error_message(int32_t code);
// What to do about a result code (a panel's refusal when positive), or empty
// when there is nothing better to say than its meaning.
std::string error_advice(int32_t code);

}  // namespace vantctl
