#include "jni/jni_support.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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
    return -100;
}

void set_charset(bool set) { g_charset_set.store(set, std::memory_order_relaxed); }
bool charset_set() { return g_charset_set.load(std::memory_order_relaxed); }

std::string gbk_to_utf8(const char* text, size_t length) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text, length);
    out.resize(length * 3 + 16);
    char* in = const_cast<char*>(text);
    size_t in_left = length;
    size_t done = 0;
    while (in_left > 0) {
        char* dst = out.data() + done;
        size_t dst_left = out.size() - done;
        const size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        done = out.size() - dst_left;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else {
            // Not GBK (EILSEQ) or cut short at the end (EINVAL): one
            // replacement character for the byte, then go on after it.
            if (out.size() - done < 3) out.resize(out.size() * 2);
            std::memcpy(out.data() + done, kReplacement, 3);
            done += 3;
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    out.resize(done);
    return out;
}

}  // namespace vant::jni
