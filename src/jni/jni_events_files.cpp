// JNI entry points of the real-time log, panel files and backup conversions.
#include <jni.h>

#include <limits>

#include "jni/jni_support.h"
#include "vantsdk/vantsdk.h"

using vant::jni::ByteElements;
using vant::jni::GbkText;
using vant::jni::handle_of;
using vant::jni::invalid_param;

#define VANT_JNI(ret, name) extern "C" JNIEXPORT ret JNICALL Java_qx_jni_JavaToQornVantSDK_##name

// GetRTLog passes the whole Java array with its length. ByteElements releases it with mode 0, so
// what the SDK writes reaches the host's array when the wrapper returns.
VANT_JNI(jint, GetRTLog)(JNIEnv* env, jobject, jlong handle, jbyteArray buffer) {
    ByteElements out(env, buffer);
    if (!out.ok()) return invalid_param("GetRTLog");
    return GetRTLog(handle_of(handle), out.chars(), out.size());
}

VANT_JNI(jint, GetRTLogExt)(JNIEnv* env, jobject, jlong handle, jbyteArray buffer) {
    ByteElements out(env, buffer);
    if (!out.ok()) return invalid_param("GetRTLogExt");
    return GetRTLogExt(handle_of(handle), out.chars(), out.size());
}

VANT_JNI(jint, SetDeviceFileData)(JNIEnv* env, jobject, jlong handle, jstring file_name, jstring data, jint size,
                                  jstring options) {
    GbkText name(env, file_name), text(env, data), o(env, options);
    if (!name.ok() || !text.ok()) return invalid_param("SetDeviceFileData");
    // The size must stay within the bytes the text converted to.
    if (size < 0 || size > text.size()) return invalid_param("SetDeviceFileData");
    // A null options string becomes an empty text, so options are optional while the file name and
    // data are required.
    return SetDeviceFileData(handle_of(handle), name.get(), text.get(), size, o.or_empty());
}

VANT_JNI(jint, SetDeviceFileDataEx)(JNIEnv* env, jobject, jlong handle, jstring file_name, jbyteArray data,
                                    jint size, jstring options) {
    GbkText name(env, file_name), o(env, options);
    ByteElements bytes(env, data);
    if (!name.ok() || !bytes.ok()) return invalid_param("SetDeviceFileDataEx");
    // The count of bytes to send may not exceed the array's length; 0 passes the check.
    if (size < 0 || size > bytes.size()) return invalid_param("SetDeviceFileDataEx");
    // The raw bytes go to the same SDK call as the text form, with no GBK conversion.
    return SetDeviceFileData(handle_of(handle), name.get(), bytes.chars(), size, o.or_empty());
}

VANT_JNI(jint, GetDeviceFileData)(JNIEnv* env, jobject, jlong handle, jbyteArray buffer, jstring file_name,
                                  jstring options) {
    GbkText name(env, file_name), o(env, options);
    ByteElements out(env, buffer);
    if (!name.ok() || !out.ok()) return invalid_param("GetDeviceFileData");
    // The SDK gets the room as an in-out count that starts at the array's full length.
    int32_t size = out.size();
    return GetDeviceFileData(handle_of(handle), out.chars(), &size, name.get(), o.or_empty());
}

VANT_JNI(jint, GetDeviceFileDataToPath)(JNIEnv* env, jobject, jlong handle, jstring file_name, jstring path,
                                        jstring options) {
    GbkText name(env, file_name), target(env, path), o(env, options);
    if (!name.ok() || !target.ok()) return invalid_param("GetDeviceFileDataToPath");
    // No array is borrowed here: the host passes only the target path.
    return GetDeviceFileDataToPath(handle_of(handle), name.get(), target.get(), o.or_empty());
}

// The two int arguments are not read. The arrays' own lengths bound both input and output, so a
// host count larger than an array never reaches the SDK.
VANT_JNI(jint, ProcessBackupData)(JNIEnv* env, jobject, jbyteArray data, jint, jbyteArray output, jint) {
    ByteElements in(env, data), out(env, output);
    if (!in.ok() || !out.ok()) return invalid_param("ProcessBackupData");
    return ProcessBackupData(in.chars(), in.size(), out.chars(), out.size());
}

// Same bounds as ProcessBackupData: both unnamed counts give way to the array lengths.
VANT_JNI(jint, ProcessBackupDataExt)(JNIEnv* env, jobject, jbyteArray data, jint, jbyteArray output, jint) {
    ByteElements in(env, data), out(env, output);
    if (!in.ok() || !out.ok()) return invalid_param("ProcessBackupDataExt");
    return ProcessBackupDataExt(in.chars(), in.size(), out.chars(), out.size());
}
