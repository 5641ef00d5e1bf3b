// The meaning of the SDK's result codes, as vantctl prints them.
#pragma once
#include <cstdint>
#include <string>

namespace vantctl {

std::string error_message(int32_t code);

}  // namespace vantctl
