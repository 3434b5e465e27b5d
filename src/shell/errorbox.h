#pragma once

#include <QString>

#include <functional>

// The modal stop box through which every failure reaches the user (the default reporting and
// the last-resort handling), and the information box for what the user should know without
// anything having failed. Tests replace them to read the texts without a modal loop.
namespace shell {

using ErrorBoxFunction = std::function<void(const QString &caption, const QString &text)>;

// Shows a stop box with a single OK button while all of the program's windows are blocked;
// the window that was active before is active again afterwards.
void ShowErrorBox(const QString &caption, const QString &text);

// Replaces how ShowErrorBox shows its box (an empty function restores the real box) and
// returns the previous replacement.
ErrorBoxFunction SetErrorBoxFunction(ErrorBoxFunction function);

// As ShowErrorBox, with the information icon: a box whose text can be selected and copied as
// well, shown modally with a single OK button.
void ShowInformationBox(const QString &caption, const QString &text);

// Replaces how ShowInformationBox shows its box, as SetErrorBoxFunction does for the stop box.
ErrorBoxFunction SetInformationBoxFunction(ErrorBoxFunction function);

} // namespace shell
