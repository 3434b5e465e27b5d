#include "jetcursor.h"

#include "jetwire.h"

#include "core/exceptions.h"

#include <algorithm>
#include <cstring>
#include <QCoreApplication>

namespace engines::jet {

namespace {

constexpr std::int32_t kFail = std::int32_t(0x80004005u);

// Lengths beyond this are not a real cell of a Jet table but a garbled stream.
constexpr std::uint32_t kLongestValue = 1u << 30;

// A value's bytes are read in pieces that start at this size and double.
constexpr std::size_t kFirstChunk = 64 * 1024;

// The reader writes the cell types by the wire's names: the same values as engines::CellType.
constexpr bool SameCode(wire::cell::CellType wire, CellType engine)
{
    return static_cast<std::uint8_t>(wire) == static_cast<std::uint8_t>(engine);
}
static_assert(SameCode(wire::cell::kNull, CellType::Null)
              && SameCode(wire::cell::kInteger, CellType::Integer)
              && SameCode(wire::cell::kReal, CellType::Real)
              && SameCode(wire::cell::kText, CellType::Text)
              && SameCode(wire::cell::kBlob, CellType::Blob)
              && SameCode(wire::cell::kBoolean, CellType::Boolean)
              && SameCode(wire::cell::kDate, CellType::Date)
              && SameCode(wire::cell::kDateTime, CellType::DateTime)
              && SameCode(wire::cell::kDecimal, CellType::Decimal));

bool IsKnownCellType(std::uint8_t type)
{
    return type <= static_cast<std::uint8_t>(CellType::Decimal);
}

} // namespace

JetCursor::JetCursor(std::unique_ptr<JetReaderProcess> reader) : reader_(std::move(reader))
{
    Q_ASSERT(reader_);
    char magic[sizeof wire::kMagic];
    reader_->Read(magic, sizeof magic);
    if (std::memcmp(magic, wire::kMagic, sizeof magic) != 0)
        reader_->ThrowDamaged();
    for (;;) {
        const std::uint8_t record = ReadU8();
        if (record == wire::kKeepAlive)
            continue;
        if (record == wire::kError)
            ThrowError();
        if (record != wire::kHeader)
            reader_->ThrowDamaged();
        break;
    }
    const std::uint32_t n = ReadU32();
    if (n > 4096)
        reader_->ThrowDamaged();
    columns_.resize(n);
    std::string name;
    for (Column &c : columns_) {
        ReadU8(); // the Jet type, kept by the reader for its own decisions
        const std::uint8_t type = ReadU8();
        if (!IsKnownCellType(type))
            reader_->ThrowDamaged();
        ReadBytes(name);
        c.name = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        c.declaredType = static_cast<CellType>(type);
    }
    // A count is computed; the columns of "select *" are Table1's own.
    if (!(n == 1 && columns_[0].name == u"count")) {
        for (Column &c : columns_) {
            c.sourceTable = QStringLiteral("Table1");
            c.sourceColumn = c.name;
        }
    }
    cells_.resize(n);
    bytes_.resize(n);
}

JetCursor::~JetCursor() = default;

void JetCursor::Cancel()
{
    cancelled_.store(true, std::memory_order_relaxed);
    reader_->Cancel();
}

std::uint8_t JetCursor::ReadU8()
{
    std::uint8_t v = 0;
    reader_->Read(&v, sizeof v);
    return v;
}

std::uint32_t JetCursor::ReadU32()
{
    std::uint32_t v = 0;
    reader_->Read(&v, sizeof v);
    return v;
}

std::int64_t JetCursor::ReadI64()
{
    std::int64_t v = 0;
    reader_->Read(&v, sizeof v);
    return v;
}

void JetCursor::ReadBytes(std::string &into)
{
    const std::uint32_t size = ReadU32();
    if (size > kLongestValue)
        reader_->ThrowDamaged();
    // The buffer grows with the bytes that arrive, not with what the length claims: a stream
    // that is cut short or garbled costs no more memory than it brought.
    into.clear();
    while (into.size() < size) {
        const std::size_t have = into.size();
        const std::size_t take = std::min<std::size_t>(size - have, std::max(kFirstChunk, have));
        into.resize(have + take);
        reader_->Read(into.data() + have, take);
    }
}

void JetCursor::ThrowError()
{
    const std::uint8_t kind = ReadU8();
    std::string message;
    ReadBytes(message);
    if (kind != wire::kMessage)
        reader_->ThrowDamaged();
    reader_->Stop();
    // The reader's own message says what is wrong in the file; which file, only this side knows.
    throw EOleException(
        reader_->DisplayName() + QStringLiteral(": ")
            + QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())),
        kFail);
}

void JetCursor::ReadCell(CellView &cell, std::string &bytes)
{
    const std::uint8_t type = ReadU8();
    if (!IsKnownCellType(type))
        reader_->ThrowDamaged();
    cell.type = static_cast<CellType>(type);
    switch (cell.type) {
    case CellType::Null:
        break;
    case CellType::Integer:
    case CellType::Boolean:
    case CellType::Date:
    case CellType::DateTime:
        cell.integer = ReadI64();
        break;
    case CellType::Real:
        reader_->Read(&cell.real, sizeof cell.real);
        break;
    case CellType::Text:
    case CellType::Blob:
    case CellType::Decimal:
        ReadBytes(bytes);
        cell.bytes = std::string_view(bytes);
        break;
    }
}

bool JetCursor::DoFetchInto(Snapshot &into, std::int64_t maxRows)
{
    if (cancelled_.load(std::memory_order_relaxed)) {
        reader_->Stop();
        throw EAbort(FetchCancelledText());
    }
    if (ended_)
        return false;
    if (into.ColumnCount() != static_cast<int>(cells_.size()))
        throw EInvalidOperation(QCoreApplication::translate(
            "engines::jet::JetCursor", "The snapshot does not have the result's columns"));

    std::int64_t fetched = 0;
    while (fetched < maxRows) {
        if (cancelled_.load(std::memory_order_relaxed)) {
            reader_->Stop();
            throw EAbort(FetchCancelledText());
        }
        switch (ReadU8()) {
        case wire::kRow:
            for (std::size_t i = 0; i < cells_.size(); ++i)
                ReadCell(cells_[i], bytes_[i]);
            into.AppendRow(cells_.data());
            ++received_;
            ++fetched;
            break;
        case wire::kKeepAlive:
            break;
        case wire::kEnd:
            if (ReadI64() != received_)
                reader_->ThrowDamaged();
            ended_ = true;
            reader_->Stop();
            return false;
        case wire::kError:
            ThrowError();
        default:
            reader_->ThrowDamaged();
        }
    }
    return true;
}

} // namespace engines::jet
