/*
 * Holds secret bytes in anonymous pages that one object owns at a time. The sizing constructor
 * maps the pages, and FromText and Copy build on it, then fill them. Moves pass on the pointer and
 * both sizes, and Release ends every life: wipe, unlock, unmap, reset.
 */
#include "secretbuffer.h"

#include <QtGlobal>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace engines {

namespace {

#ifndef MADV_WIPEONFORK
#define MADV_WIPEONFORK 18 // Linux 4.14
#endif

std::size_t PageSize()
{
    static const std::size_t page = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? std::size_t(size) : std::size_t(4096);
    }();
    return page;
}

} // namespace

SecretBuffer::SecretBuffer(std::size_t size)
{
    if (size == 0)
        return;
    const std::size_t page = PageSize();
    // Keeps the rounding below from wrapping to a small number, which would map fewer bytes than
    // size_ claims.
    if (size > std::size_t(-1) - page)
        throw std::bad_alloc();
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192 and 4096 stays 4096.
    const std::size_t mapped = (size + page - 1) / page * page;
    void *pages = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                         0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<std::byte *>(pages);
    size_ = size;
    mapped_ = mapped;
    // Each is a wish: a kernel or a limit that refuses it leaves the secret in ordinary memory,
    // which is where every other copy of it (the driver's own) is anyway.
    locked_ = ::mlock(pages, mapped) == 0;
    ::madvise(pages, mapped, MADV_DONTDUMP);
    ::madvise(pages, mapped, MADV_WIPEONFORK);
}

SecretBuffer SecretBuffer::FromText(QStringView text)
{
    if (text.isEmpty())
        return {};
    // Three UTF-16 units take (3 + 1) * 2 = 8 bytes; Text() gets back 8 / 2 - 1 = 3.
    SecretBuffer buffer((std::size_t(text.size()) + 1) * sizeof(char16_t));
    std::memcpy(buffer.data_, text.utf16(), std::size_t(text.size()) * sizeof(char16_t));
    return buffer; // the terminating zero is the mapping's own
}

SecretBuffer::SecretBuffer(SecretBuffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)), locked_(std::exchange(other.locked_, false))
{}

SecretBuffer &SecretBuffer::operator=(SecretBuffer &&other) noexcept
{
    // Releasing first on self-assignment would wipe the very bytes about to be taken.
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

SecretBuffer SecretBuffer::Copy() const
{
    SecretBuffer copy(size_);
    if (size_ != 0)
        std::memcpy(copy.data_, data_, size_);
    return copy;
}

QStringView SecretBuffer::Text() const noexcept
{
    Q_ASSERT(size_ % sizeof(char16_t) == 0);
    // Without this, an empty buffer's 0 - 1 would wrap around in unsigned arithmetic.
    if (size_ < sizeof(char16_t))
        return {};
    return QStringView(Utf16(), qsizetype(size_ / sizeof(char16_t) - 1));
}

void SecretBuffer::Release() noexcept
{
    if (!data_)
        return;
    ::explicit_bzero(data_, mapped_);
    if (locked_)
        ::munlock(data_, mapped_);
    ::munmap(data_, mapped_);
    // The null pointer makes a second Release, such as the destructor's, do nothing.
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
    locked_ = false;
}

} // namespace engines
