#include "jni/jni_support.h"

#include <atomic>
#include <cstring>

#include "common/result_code.h"
#include "platform/debug.h"

namespace vant::jni {

namespace {

std::atomic<bool> g_charset_set{false};

// Deletes a local reference when the scope ends, so that long-lived native
// calls do not fill the JVM's local reference table.
struct LocalRef {
    JNIEnv* env;
    jobject ref;
    ~LocalRef() {
        if (ref != nullptr) env->DeleteLocalRef(ref);
    }
};

bool clear_exception(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

}  // namespace

GbkText::GbkText(JNIEnv* env, jstring text) {
    if (text == nullptr) return;
    // The JNI calls in this order: the String class, the charset name, the
    // getBytes(String) method, its call, then the bytes of its result.
    jclass string_class = env->FindClass("java/lang/String");
    LocalRef class_ref{env, string_class};
    if (string_class == nullptr || clear_exception(env)) return;
    jstring charset = env->NewStringUTF("GBK");
    LocalRef charset_ref{env, charset};
    if (charset == nullptr || clear_exception(env)) return;
    jmethodID get_bytes = env->GetMethodID(string_class, "getBytes", "(Ljava/lang/String;)[B");
    if (get_bytes == nullptr || clear_exception(env)) return;
    auto encoded = static_cast<jbyteArray>(env->CallObjectMethod(text, get_bytes, charset));
    LocalRef encoded_ref{env, encoded};
    if (clear_exception(env) || encoded == nullptr) return;
    const jsize length = env->GetArrayLength(encoded);
    jbyte* elements = env->GetByteArrayElements(encoded, nullptr);
    if (elements == nullptr || clear_exception(env)) return;
    std::vector<char> bytes(static_cast<size_t>(length) + 1, '\0');
    if (length > 0) std::memcpy(bytes.data(), elements, static_cast<size_t>(length));
    env->ReleaseByteArrayElements(encoded, elements, 0);
    bytes_ = std::move(bytes);
}

ByteElements::ByteElements(JNIEnv* env, jbyteArray array) : env_(env), array_(array) {
    if (array == nullptr) return;
    size_ = env->GetArrayLength(array);
    data_ = env->GetByteArrayElements(array, nullptr);
    if (clear_exception(env) && data_ != nullptr) {
        env->ReleaseByteArrayElements(array, data_, JNI_ABORT);
        data_ = nullptr;
    }
}

ByteElements::~ByteElements() {
    if (data_ != nullptr) env_->ReleaseByteArrayElements(array_, data_, 0);
}

IntElements::IntElements(JNIEnv* env, jintArray array) : env_(env), array_(array) {
    // An empty array has no element 0 to hold a result: it counts as missing.
    if (array == nullptr || env->GetArrayLength(array) < 1) return;
    data_ = env->GetIntArrayElements(array, nullptr);
    if (clear_exception(env) && data_ != nullptr) {
        env->ReleaseIntArrayElements(array, data_, JNI_ABORT);
        data_ = nullptr;
    }
}

IntElements::~IntElements() {
    if (data_ != nullptr) env_->ReleaseIntArrayElements(array_, data_, 0);
}

int32_t invalid_param(const char* wrapper) {
    platform::trace("fun=%s,invalid param\r\n", wrapper);
    return rc::MISSING_ARGUMENT;
}

void set_charset(bool set) { g_charset_set.store(set, std::memory_order_relaxed); }
bool charset_set() { return g_charset_set.load(std::memory_order_relaxed); }

}  // namespace vant::jni
