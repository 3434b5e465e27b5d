#pragma once

#include <QString>

#include <functional>

// The modal stop box through which every failure reaches the user (the default reporting and
// the last-resort handling). Tests replace it to read the texts without a modal loop.
namespace shell {

using ErrorBoxFunction = std::function<void(const QString &caption, const QString &text)>;

// Shows a stop box with a single OK button while all of the program's windows are blocked;
// the window that was active before is active again afterwards.
void ShowErrorBox(const QString &caption, const QString &text);

// Replaces how ShowErrorBox shows its box (an empty function restores the real box) and
// returns the previous replacement.
ErrorBoxFunction SetErrorBoxFunction(ErrorBoxFunction function);

} // namespace shell
