#pragma once

#include "shell/errorbox.h"

#include <QStringList>

#include <functional>
#include <vector>

// What the components report, caught by the tests instead of shown (what they hand to the
// default reporting: reportcatcher.h).

// Replaces the stop box and the information box while it exists and keeps what would have been
// shown, each in its own list.
class ReportCapture {
public:
    struct Report {
        QString caption;
        QString text;
    };

    explicit ReportCapture(std::function<void(const Report &)> onReport = {})
        : onReport_(std::move(onReport))
    {
        previous_ = shell::SetErrorBoxFunction([this](const QString &caption, const QString &text) {
            reports.push_back({caption, text});
            if (onReport_)
                onReport_(reports.back());
        });
        previousInformation_ = shell::SetInformationBoxFunction(
            [this](const QString &caption, const QString &text) {
                information.push_back({caption, text});
            });
    }
    ~ReportCapture()
    {
        shell::SetInformationBoxFunction(std::move(previousInformation_));
        shell::SetErrorBoxFunction(std::move(previous_));
    }
    ReportCapture(const ReportCapture &) = delete;
    ReportCapture &operator=(const ReportCapture &) = delete;

    QStringList Texts() const
    {
        QStringList texts;
        for (const Report &r : reports)
            texts << r.text;
        return texts;
    }

    std::vector<Report> reports;     // the stop boxes
    std::vector<Report> information; // the information boxes

private:
    std::function<void(const Report &)> onReport_;
    shell::ErrorBoxFunction previous_;
    shell::ErrorBoxFunction previousInformation_;
};
