#pragma once

#include <QStringList>

namespace testdb {

// Collects what the components hand to the default reporting (core/reporting.h) while it lives.
class ReportCatcher {
public:
    ReportCatcher();
    ~ReportCatcher();
    ReportCatcher(const ReportCatcher &) = delete;
    ReportCatcher &operator=(const ReportCatcher &) = delete;
    QStringList messages;
};

} // namespace testdb
