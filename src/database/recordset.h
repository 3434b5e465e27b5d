#pragma once

#include "field.h"

#include <memory>

namespace engines {
class Cursor;
class Snapshot;
} // namespace engines

// The result of executing a command: all its rows in memory, positioned on the first one.
// The caller owns it; its fields read the current row and cannot be written.
class TADORecordset final : private TFieldSource {
public:
    // Reads every row of the cursor; throws the engine's error.
    explicit TADORecordset(engines::Cursor &cursor);
    ~TADORecordset();
    TADORecordset(const TADORecordset &) = delete;
    TADORecordset &operator=(const TADORecordset &) = delete;

    TFields *Fields() { return &fields_; }
    std::int64_t RecordCount() const;
    bool Eof() const { return row_ >= RecordCount(); }

private:
    QVariant FieldValue(int index) const override;
    void SetFieldValue(int index, const QVariant &value) override;

    std::unique_ptr<engines::Snapshot> snapshot_;
    TFields fields_;
    std::int64_t row_ = 0;
};
