// What every JNI entry point shares: Java strings turned into the GBK byte
// texts the SDK takes, Java arrays borrowed for the length of one call, the
// charset setting, and the re-encoding of panel text to UTF-8.
#pragma once

#include <jni.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vant::jni {

// A Java string as a NUL-terminated GBK text, owned for one call. A null
// string, or one whose conversion failed (unknown charset, no memory), leaves
// the text absent; a pending exception from the conversion is cleared.
class GbkText {
public:
    GbkText(JNIEnv* env, jstring text);
    bool ok() const { return bytes_.has_value(); }
    // The text, or null when it did not convert.
    const char* get() const { return bytes_ ? bytes_->data() : nullptr; }
    // The text, or "" when it did not convert (optional arguments).
    const char* or_empty() const { return bytes_ ? bytes_->data() : ""; }
    // Bytes of the text without its NUL (0 when absent).
    int64_t size() const { return bytes_ ? static_cast<int64_t>(bytes_->size()) - 1 : 0; }

private:
    std::optional<std::vector<char>> bytes_;
};

// The elements of a byte[] for one call; released with mode 0 (written back)
// on every path.
class ByteElements {
public:
    ByteElements(JNIEnv* env, jbyteArray array);
    ~ByteElements();
    ByteElements(const ByteElements&) = delete;
    ByteElements& operator=(const ByteElements&) = delete;
    bool ok() const { return data_ != nullptr; }
    char* chars() const { return reinterpret_cast<char*>(data_); }
    uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(data_); }
    int32_t size() const { return size_; }

private:
    JNIEnv* env_;
    jbyteArray array_;
    jbyte* data_ = nullptr;
    int32_t size_ = 0;
};

// The elements of an int[] for one call; empty arrays count as missing.
class IntElements {
public:
    IntElements(JNIEnv* env, jintArray array);
    ~IntElements();
    IntElements(const IntElements&) = delete;
    IntElements& operator=(const IntElements&) = delete;
    bool ok() const { return data_ != nullptr; }
    jint* data() const { return data_; }

private:
    JNIEnv* env_;
    jintArray array_;
    jint* data_ = nullptr;
};

// A device handle carried in a Java long.
inline void* handle_of(jlong value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }
inline jlong long_of(void* handle) { return static_cast<jlong>(reinterpret_cast<intptr_t>(handle)); }

// The result code of a required argument that did not convert: traces
// "invalid param" with the wrapper's name and gives -100.
int32_t invalid_param(const char* wrapper);

// The charset setting: only whether it is set matters.
void set_charset(bool set);
bool charset_set();

}  // namespace vant::jni
