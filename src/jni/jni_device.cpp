// JNI entry points of the connection, parameter, control and table calls.
#include <jni.h>

#include <cstring>
#include <vector>

#include "common/result_code.h"
#include "jni/jni_support.h"
#include "platform/charset.h"
#include "vantsdk/vantsdk.h"

using vant::jni::ByteElements;
using vant::jni::GbkText;
using vant::jni::handle_of;
using vant::jni::IntElements;
using vant::jni::invalid_param;

// Pastes name onto the exported symbol prefix Java_qx_jni_JavaToQornVantSDK_, the form the JVM
// looks up for native methods of that Java class.
#define VANT_JNI(ret, name) extern "C" JNIEXPORT ret JNICALL Java_qx_jni_JavaToQornVantSDK_##name

VANT_JNI(jlong, Connect)(JNIEnv* env, jobject, jstring parameters) {
    GbkText text(env, parameters);
    // A parameter string that cannot be converted returns what invalid_param gives for this entry
    // point, and Connect is never called.
    if (!text.ok()) return invalid_param("Connect");
    return vant::jni::long_of(Connect(text.get()));
}

VANT_JNI(jlong, ConnectExt)(JNIEnv* env, jobject, jstring parameters, jintArray error) {
    GbkText text(env, parameters);
    IntElements code(env, error);
    // Only when both arguments convert does ConnectExt run; its result code is then always stored
    // in error[0], even when the handle is null.
    if (!text.ok() || !code.ok()) return 0;  // error[0] left as it was
    int32_t result = 0;
    void* handle = ConnectExt(text.get(), &result);
    code.data()[0] = result;
    return vant::jni::long_of(handle);
}

// The result is 1 whatever Disconnect does.
VANT_JNI(jint, Disconnect)(JNIEnv*, jobject, jlong handle) {
    Disconnect(handle_of(handle));
    return 1;
}

VANT_JNI(jint, SetDeviceParam)(JNIEnv* env, jobject, jlong handle, jstring items) {
    GbkText text(env, items);
    if (!text.ok()) return invalid_param("SetDeviceParam");
    return SetDeviceParam(handle_of(handle), text.get());
}

VANT_JNI(jint, SetDeviceCommPwd)(JNIEnv* env, jobject, jlong handle, jstring password) {
    GbkText text(env, password);
    if (!text.ok()) return invalid_param("SetDeviceCommPwd");
    return SetDeviceCommPwd(handle_of(handle), text.get());
}

VANT_JNI(jint, GetDeviceParam)(JNIEnv* env, jobject, jlong handle, jbyteArray buffer, jstring items) {
    GbkText text(env, items);
    ByteElements out(env, buffer);
    if (!text.ok() || !out.ok()) return invalid_param("GetDeviceParam");
    return GetDeviceParam(handle_of(handle), out.chars(), out.size(), text.get());
}

VANT_JNI(jint, ControlDevice)(JNIEnv* env, jobject, jlong handle, jint operation, jint param1, jint param2,
                              jint param3, jint param4, jstring options) {
    GbkText text(env, options);
    // The options text is not checked with ok(); an absent options string is passed as empty text
    // instead of being refused.
    return ControlDevice(handle_of(handle), operation, param1, param2, param3, param4, text.or_empty());
}

VANT_JNI(jint, SetDeviceData)(JNIEnv* env, jobject, jlong handle, jstring table, jstring data, jstring options) {
    GbkText t(env, table), d(env, data), o(env, options);
    if (!t.ok() || !d.ok()) return invalid_param("SetDeviceData");
    return SetDeviceData(handle_of(handle), t.get(), d.get(), o.or_empty());
}

VANT_JNI(jint, GetDeviceData)(JNIEnv* env, jobject, jlong handle, jbyteArray buffer, jstring table, jstring fields,
                              jstring filter, jstring options) {
    GbkText t(env, table), f(env, fields), w(env, filter), o(env, options);
    ByteElements out(env, buffer);
    // Only table, fields and the output array are required; filter and options may be absent and
    // become empty text.
    if (!t.ok() || !f.ok() || !out.ok()) return invalid_param("GetDeviceData");
    // One zero byte more than the array holds, so the text read back up to its
    // terminator always ends inside the work buffer.
    std::vector<char> work(static_cast<size_t>(out.size()) + 1, '\0');
    const int32_t result =
        GetDeviceData(handle_of(handle), work.data(), out.size(), t.get(), f.get(), w.or_empty(), o.or_empty());
    // A result of zero or less is returned without touching the Java array.
    if (result <= 0) return result;
    const size_t length = std::strlen(work.data());
    // With a charset set, the text is copied unchanged; without one, it is converted from GBK to
    // UTF-8 first. Only the text's bytes are copied, without a terminator.
    if (vant::jni::charset_set()) {
        std::memcpy(out.chars(), work.data(), length);
        return result;
    }
    const std::string utf8 = vant::platform::gbk_to_utf8(work.data(), length);
    // A re-encoded text longer than the array is refused, never cut.
    if (utf8.size() > static_cast<size_t>(out.size())) return vant::rc::TOO_LONG;
    std::memcpy(out.chars(), utf8.data(), utf8.size());
    return result;
}

VANT_JNI(jint, GetDeviceDataCount)(JNIEnv* env, jobject, jlong handle, jstring table, jstring filter,
                                   jstring options) {
    GbkText t(env, table), w(env, filter), o(env, options);
    // Here only the table is required; filter and options fall back to empty text.
    if (!t.ok()) return invalid_param("GetDeviceDataCount");
    return GetDeviceDataCount(handle_of(handle), t.get(), w.or_empty(), o.or_empty());
}

VANT_JNI(jint, DeleteDeviceData)(JNIEnv* env, jobject, jlong handle, jstring table, jstring data, jstring options) {
    GbkText t(env, table), d(env, data), o(env, options);
    if (!t.ok() || !d.ok()) return invalid_param("DeleteDeviceData");
    return DeleteDeviceData(handle_of(handle), t.get(), d.get(), o.or_empty());
}

VANT_JNI(jint, VantLastError)(JNIEnv*, jobject) { return VantLastError(); }

VANT_JNI(jint, SetCharset)(JNIEnv*, jobject, jstring charset) {
    // Only whether a charset was given matters; no reference is kept.
    vant::jni::set_charset(charset != nullptr);
    // SetCharset always reports 0.
    return 0;
}
