#include "writeback.h"

#include "shell/exceptions.h"

namespace engines {

void CheckOneRowTouched(std::int64_t touched, const QString &table)
{
    if (touched == 0) {
        throw EOleException(QStringLiteral("The row cannot be written: it was changed or removed by someone else "
                                           "since it was read"),
                            kConcurrencyViolation);
    }
    if (touched > 1) {
        throw EOleException(QStringLiteral("The row cannot be written: %1 rows of the table %2 hold the same "
                                           "values, so this one cannot be told apart from the others")
                                .arg(touched)
                                .arg(table),
                            kConcurrencyViolation);
    }
}

} // namespace engines
