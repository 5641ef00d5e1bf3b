#include "errors.h"

#include "vantsdk/vantsdk.h"

namespace vantctl {

// One table of meanings, the SDK's own: vantctl prints what VantErrorText says.
std::string error_message(int32_t code) { return VantErrorText(code); }

}  // namespace vantctl
