// Live objects handed to a host as opaque pointers (device handles, protocol
// sessions, option lists). The pointer a host holds is a token, never the
// object's address, and no token is given out twice: a pointer kept after its
// object went finds nothing, even when a later object lands at the same
// address. A call holds the object while it works on it, and retiring an
// object waits until those holds have ended, so no call works on a freed one.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vant {

// A token no registry has given out: every registry draws from the one
// sequence, so that a live pointer of one kind is never one of another.
uintptr_t next_live_token();

template <typename T>
class LiveRegistry {
    struct Entry {
        T* object;
        int32_t holds = 0;
        bool retiring = false;  // found by no lookup from now on
    };

public:
    // A call's hold on a live object; empty when the token was not live.
    class Ref {
    public:
        Ref() = default;
        ~Ref() { release(); }
        Ref(Ref&& other) noexcept : registry_(other.registry_), entry_(other.entry_) { other.entry_ = nullptr; }
        Ref& operator=(Ref&& other) noexcept {
            if (this != &other) {
                release();
                registry_ = other.registry_;
                entry_ = other.entry_;
                other.entry_ = nullptr;
            }
            return *this;
        }
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;

        T* get() const { return entry_ ? entry_->object : nullptr; }
        T* operator->() const { return get(); }
        T& operator*() const { return *get(); }
        explicit operator bool() const { return entry_ != nullptr; }
        bool operator==(std::nullptr_t) const { return entry_ == nullptr; }

    private:
        friend class LiveRegistry;
        Ref(LiveRegistry* registry, Entry* entry) : registry_(registry), entry_(entry) {}
        void release() noexcept {
            if (entry_) registry_->release(entry_);
            entry_ = nullptr;
        }
        LiveRegistry* registry_ = nullptr;
        Entry* entry_ = nullptr;
    };

    // Registers an object and returns the token its host holds. Throws
    // std::bad_alloc (the object is then not registered).
    void* add(T* object) {
        std::lock_guard lock(mutex_);
        const uintptr_t token = next_live_token();
        live_.emplace(token, Entry{object});
        return reinterpret_cast<void*>(token);
    }

    // The live object behind a token, held for the caller; empty for null,
    // unknown, retired or retiring tokens.
    Ref find(void* token) {
        if (token == nullptr) return {};
        std::lock_guard lock(mutex_);
        auto it = live_.find(reinterpret_cast<uintptr_t>(token));
        if (it == live_.end() || it->second.retiring) return {};
        ++it->second.holds;
        return Ref(this, &it->second);  // an entry stays where it is until erased
    }

    // Takes an object out: lookups from now on find nothing, and the holds in
    // flight end first. Returns the object, now the caller's, or null when
    // the token was not live (or another retire took it).
    T* retire(void* token) {
        if (token == nullptr) return nullptr;
        std::unique_lock lock(mutex_);
        auto it = live_.find(reinterpret_cast<uintptr_t>(token));
        if (it == live_.end() || it->second.retiring) return nullptr;
        Entry& entry = it->second;
        entry.retiring = true;
        ++waiting_;
        released_.wait(lock, [&entry] { return entry.holds == 0; });
        --waiting_;
        T* object = entry.object;
        live_.erase(reinterpret_cast<uintptr_t>(token));
        return object;
    }

private:
    void release(Entry* entry) noexcept {
        // The entry is not touched after the lock goes: a waiting retire may
        // erase it from then on.
        std::lock_guard lock(mutex_);
        // An ordinary call's end wakes nobody; only a waiting retire is told.
        if (--entry->holds == 0 && waiting_ > 0) released_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable released_;
    int32_t waiting_ = 0;
    std::unordered_map<uintptr_t, Entry> live_;
};

}  // namespace vant
