#pragma once

#include "jetreaderprocess.h"

#include "engines/engine.h"

#include <atomic>
#include <memory>
#include <string>

namespace engines::jet {

// The result of one statement, read from its own reader process. The constructor reads the
// columns on the calling thread, so a missing table or a file that cannot be read at all fails
// there; FetchInto may then run on another thread. Every row is checked against the reader's
// end record: a stream that stops short is an error, never a shorter result.
class JetCursor final : public Cursor {
public:
    // `reader` is not null.
    explicit JetCursor(std::unique_ptr<JetReaderProcess> reader);
    ~JetCursor() override;

    const std::vector<Column> &Columns() const override { return columns_; }
    void Cancel() override;

private:
    bool DoFetchInto(Snapshot &into, std::int64_t maxRows) override;
    [[noreturn]] void ThrowError(); // reads an error record's body and throws it
    std::uint8_t ReadU8();
    std::uint32_t ReadU32();
    std::int64_t ReadI64();
    void ReadBytes(std::string &into);
    void ReadCell(CellView &cell, std::string &bytes);

    std::unique_ptr<JetReaderProcess> reader_;
    std::vector<Column> columns_;
    std::vector<CellView> cells_;
    std::vector<std::string> bytes_; // per column, the bytes of the row being read
    std::int64_t received_ = 0;
    bool ended_ = false;
    std::atomic<bool> cancelled_{false};
};

} // namespace engines::jet
