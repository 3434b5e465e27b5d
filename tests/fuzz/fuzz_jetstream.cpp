// What the Jet reader process sends, as the engine reads it: the columns, then every row into
// a snapshot, until the end record, an error record or a fault of the stream.
#include "engines/jet/jetcursor.h"
#include "engines/jet/jetreaderprocess.h"
#include "engines/cellvariant.h"
#include "engines/snapshot.h"
#include "core/exceptions.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const int fd = ::memfd_create("jet-stream", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 0 && ::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return 0;
    }
    ::lseek(fd, 0, SEEK_SET);
    try {
        engines::jet::JetCursor cursor(
            std::make_unique<engines::jet::JetReaderProcess>(fd, QStringLiteral("1.mdb")));
        engines::Snapshot snapshot(cursor.Columns());
        while (cursor.FetchInto(snapshot, 100)) {
        }
        snapshot.Publish();
        for (std::int64_t r = 0; r < snapshot.PublishedRows(); ++r)
            for (int c = 0; c < snapshot.ColumnCount(); ++c)
                (void)engines::CellToVariant(
                    snapshot.Cell(r, c)); // as the grid and the edits see it
    } catch (const EOleException &) {
    }
    return 0;
}
