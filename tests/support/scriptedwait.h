#pragma once

#include "engines/uiwait.h"

#include <QStringList>

#include <functional>

namespace testsupport {

// Stands in for the window's wait box: records what it was told and answers each pause as the
// test says (false: the user gives up).
class ScriptedWait final : public engines::WaitHook {
public:
    void Begin(const QString &text) override { begun << text; }
    void Retell(const QString &text) override { retold << text; }
    bool Pause(int) override { return answer(++pauses); }
    void End() override { ++ended; }

    std::function<bool(int pause)> answer = [](int) { return true; };
    QStringList begun;
    QStringList retold;
    int pauses = 0;
    int ended = 0;
};

} // namespace testsupport
