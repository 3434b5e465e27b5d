#pragma once

#include <QStringView>

#include <cstddef>

namespace engines {

// Memory for a secret (a password, or a connection string that holds one) that is to stay in
// this process's memory alone, for its holder's life only: its own pages (mmap), locked in
// memory (mlock, so never written to swap; a refusal, beyond RLIMIT_MEMLOCK, is no error),
// left out of core dumps (MADV_DONTDUMP) and not inherited by a forked child (MADV_WIPEONFORK).
// When the holder goes, or it is assigned another, the bytes are overwritten (explicit_bzero)
// and the pages unmapped. Moving hands the pages over and leaves the source empty: the bytes are
// never copied. An empty buffer holds no pages. Not for concurrent writes; const use from several
// threads is safe.
class SecretBuffer {
public:
    SecretBuffer() noexcept = default;
    // `size` zero bytes; none (an empty buffer) for 0. Throws std::bad_alloc when the system
    // gives no pages.
    explicit SecretBuffer(std::size_t size);
    // The text as UTF-16 with a terminating zero (what the wide calls of a C interface take);
    // Text() reads it back. An empty buffer for an empty text.
    static SecretBuffer FromText(QStringView text);
    ~SecretBuffer() { Release(); }
    SecretBuffer(SecretBuffer &&other) noexcept;
    SecretBuffer &operator=(SecretBuffer &&other) noexcept;
    SecretBuffer(const SecretBuffer &) = delete;
    SecretBuffer &operator=(const SecretBuffer &) = delete;

    // Another buffer of its own with the same bytes, for a holder that may outlive this one.
    SecretBuffer Copy() const;

    std::byte *Data() noexcept { return data_; }
    const std::byte *Data() const noexcept { return data_; }
    std::size_t Size() const noexcept { return size_; }
    bool Empty() const noexcept { return size_ == 0; }
    // Whether the pages are locked in memory (false for an empty buffer).
    bool Locked() const noexcept { return locked_; }

    // The text of FromText, without its terminating zero; empty for an empty buffer.
    // Precondition: the buffer was made by FromText (or is a copy of one).
    QStringView Text() const noexcept;
    // The same, as the zero-terminated UTF-16 of a wide C call (nullptr for an empty buffer).
    const char16_t *Utf16() const noexcept { return reinterpret_cast<const char16_t *>(data_); }

private:
    void Release() noexcept;

    std::byte *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0; // whole pages
    bool locked_ = false;
};

} // namespace engines
