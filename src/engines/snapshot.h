#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace engines {

// The kinds of value a cell can hold. Engines map their own types onto these; what cannot be
// mapped travels as Text.
enum class CellType : std::uint8_t {
    Null = 0,
    Integer,  // int64
    Real,     // double
    Text,     // UTF-8 bytes
    Blob,     // raw bytes
    Boolean,  // int64 0 or 1
    Date,     // int64 days since 1970-01-01
    DateTime, // int64 milliseconds since 1970-01-01T00:00:00 (no time zone)
    Decimal,  // exact decimal as ASCII text ("-123.4500")
};

struct Column {
    QString name; // as the result names it
    // The table the column comes from, empty when computed: its own name, unquoted and
    // unqualified, the same for every engine (the schema, where the engine has one, is apart).
    QString sourceTable;
    QString sourceColumn;                   // the column's name in that table, unquoted
    CellType declaredType = CellType::Null; // the engine's idea of the column's type, Null if none
    // The schema that holds sourceTable, unquoted: PostgreSQL's namespace; empty for the
    // engines that name a table alone (SQLite, Jet).
    QString sourceSchema;
};

// One cell as a writer hands it over or a reader sees it. For Text, Blob and Decimal, `bytes`
// points at the data (inside the snapshot when read; the caller's buffer when written).
struct CellView {
    CellType type = CellType::Null;
    std::int64_t integer = 0; // Integer, Boolean, Date, DateTime
    double real = 0.0;        // Real
    std::string_view bytes;   // Text, Blob, Decimal
};

// The client-side copy of a whole result: an append-only store of rows.
//
// One writer thread appends rows and publishes them in batches; any number of reader threads
// may read every row below PublishedRows() at any time, without locks: a published row is
// never moved or changed. Rows live in fixed-size arena blocks; the row directory is a
// two-level table whose pages never move either.
class Snapshot {
public:
    // `hiddenColumns` more cells follow the columns in every row: what the engine fetched with
    // the row that is not a column of the result (the row's identity, Cursor::HiddenColumns).
    // They are stored and read as the others, but Columns() and ColumnCount() leave them out.
    explicit Snapshot(std::vector<Column> columns, int hiddenColumns = 0);
    ~Snapshot();
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;

    const std::vector<Column> &Columns() const { return columns_; }
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    int HiddenColumnCount() const { return hiddenColumns_; }
    // The cells of each row: the columns, then the hidden ones.
    int StoredColumnCount() const { return ColumnCount() + hiddenColumns_; }

    // Reader side (any thread). The bytes of a Text, Blob or Decimal cell stay valid as long
    // as the snapshot lives.
    std::int64_t PublishedRows() const { return published_.load(std::memory_order_acquire); }
    // row < PublishedRows() (the writer: < AppendedRows()), column < StoredColumnCount().
    CellView Cell(std::int64_t row, int column) const;
    // Memory held, directory included; not the few blocks mapped ahead for rows to come while
    // the writer appends (see EndAppending).
    std::size_t ByteCount() const;

    // Writer side (one thread). AppendRow copies `cells` (StoredColumnCount() of them) into the
    // arena; the row becomes visible to readers at the next Publish().
    void AppendRow(const CellView *cells);
    // The same for cells read one at a time as they are written: `cellAt(i)` gives cell i as a
    // CellView (by value or by reference), in order, and may be asked again for the cells of a
    // row that must be written elsewhere, which are then gathered into `spill`
    // (StoredColumnCount() of them). For a fetch loop that would otherwise gather every row
    // first; defined in snapshotrows.h, which its caller includes.
    template <class CellAt>
    void AppendRowOf(const CellAt &cellAt, CellView *spill);
    std::int64_t AppendedRows() const { return appended_; }
    void Publish() { published_.store(appended_, std::memory_order_release); }
    // The writer has appended its last row for now: the memory kept ready for more goes back.
    // Appending may go on after it, a little slower. The destructor does the same.
    void EndAppending();

private:
    template <class CellAt>
    bool AppendRowInBlock(const CellAt &cellAt);
    void AppendRowMakingRoom(const CellView *cells);

    struct Impl;
    std::vector<Column> columns_;
    int hiddenColumns_ = 0;
    std::unique_ptr<Impl> impl_;
    std::int64_t appended_ = 0;
    std::atomic<std::int64_t> published_{0};
};

} // namespace engines
