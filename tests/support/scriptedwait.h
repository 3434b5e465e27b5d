#pragma once

#include "engines/uiwait.h"

#include <QStringList>

#include <functional>

// Stands in for the window's wait box while it lives: records what it was told and answers
// each pause as the test says (true: keep waiting).
class ScriptedWait final : public engines::WaitHook {
public:
    ScriptedWait() : previous_(engines::SetWaitHook(this)) {}
    ~ScriptedWait() override { engines::SetWaitHook(previous_); }
    ScriptedWait(const ScriptedWait &) = delete;
    ScriptedWait &operator=(const ScriptedWait &) = delete;

    void Begin(const QString &text) override { begun << text; }
    void Retell(const QString &text) override { retold << text; }
    bool Pause(int) override { return answer(++pauses); }
    void End() override { ++ended; }

    std::function<bool(int pause)> answer = [](int) { return true; };
    QStringList begun;
    QStringList retold;
    int pauses = 0;
    int ended = 0;

private:
    engines::WaitHook *previous_;
};
