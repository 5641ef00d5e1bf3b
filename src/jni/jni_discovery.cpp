// JNI entry points of the search and network reconfiguration calls.
#include <jni.h>

#include <cstring>
#include <memory>

#include "common/result_code.h"
#include "jni/jni_support.h"
#include "vantsdk/vantsdk.h"

using vant::jni::ByteElements;
using vant::jni::GbkText;
using vant::jni::invalid_param;

#define VANT_JNI(ret, name) extern "C" JNIEXPORT ret JNICALL Java_qx_jni_JavaToQornVantSDK_##name

namespace {

// A search writes a result whose size it does not know in advance: the merged
// answers (at most 5 MiB) or a serial line's answers, plus the request text.
// It writes into a private area that holds any of them; the host's array gets
// the text with its NUL only when both fit.
constexpr size_t kSearchArea = 6u << 20;

template <typename Search>
int32_t search_into(ByteElements& out, Search&& search) {
    std::unique_ptr<char[]> area(new (std::nothrow) char[kSearchArea]());
    if (!area) return vant::rc::NOT_PARSABLE;
    const int32_t result = search(area.get());
    const size_t length = strnlen(area.get(), kSearchArea - 1);
    if (length + 1 > static_cast<size_t>(out.size())) return vant::rc::TOO_LONG;
    std::memcpy(out.chars(), area.get(), length + 1);
    return result;
}

}  // namespace

VANT_JNI(jint, SearchDevice)(JNIEnv* env, jobject, jstring comm_type, jstring address, jbyteArray buffer) {
    GbkText type(env, comm_type), addr(env, address);
    ByteElements out(env, buffer);
    if (!type.ok() || !addr.ok() || !out.ok()) return invalid_param("SearchDevice");
    return search_into(out, [&](char* area) { return SearchDevice(type.get(), addr.get(), area); });
}

VANT_JNI(jint, SearchDevice2)(JNIEnv* env, jobject, jstring comm_type, jstring address, jstring request,
                              jbyteArray buffer) {
    GbkText type(env, comm_type), addr(env, address), req(env, request);
    ByteElements out(env, buffer);
    if (!type.ok() || !addr.ok() || !req.ok() || !out.ok()) return invalid_param("SearchDevice2");
    return search_into(out, [&](char* area) { return SearchDevice2(type.get(), addr.get(), req.get(), area); });
}

VANT_JNI(jint, SearchDeviceEx)(JNIEnv* env, jobject, jstring comm_type, jstring address, jstring request,
                               jbyteArray buffer) {
    GbkText type(env, comm_type), addr(env, address), req(env, request);
    ByteElements out(env, buffer);
    if (!type.ok() || !addr.ok() || !req.ok() || !out.ok()) return invalid_param("SearchDeviceEx");
    return search_into(out, [&](char* area) { return SearchDeviceEx(type.get(), addr.get(), req.get(), area); });
}

VANT_JNI(jint, ModifyIPAddress)(JNIEnv* env, jobject, jstring comm_type, jstring address, jstring request) {
    GbkText type(env, comm_type), addr(env, address), req(env, request);
    if (!type.ok() || !addr.ok() || !req.ok()) return invalid_param("ModifyIPAddress");
    return ModifyIPAddress(type.get(), addr.get(), req.get());
}

VANT_JNI(jint, ModifyIPAddressEx)(JNIEnv* env, jobject, jstring comm_type, jstring address, jstring request,
                                  jstring password) {
    GbkText type(env, comm_type), addr(env, address), req(env, request), pass(env, password);
    if (!type.ok() || !addr.ok() || !req.ok()) return invalid_param("ModifyIPAddressEx");
    // The password is optional: a null one is handed over as null.
    return ModifyIPAddressEx(type.get(), addr.get(), req.get(), pass.get());
}

VANT_JNI(jint, ModifyPassword)(JNIEnv* env, jobject, jstring comm_type, jstring address, jstring mac,
                               jstring current_password, jstring new_password) {
    GbkText type(env, comm_type), addr(env, address), m(env, mac), cur(env, current_password),
        next(env, new_password);
    if (!type.ok() || !addr.ok() || !m.ok() || !cur.ok() || !next.ok()) return invalid_param("ModifyPassword");
    return ModifyPassword(type.get(), addr.get(), m.get(), cur.get(), next.get());
}
