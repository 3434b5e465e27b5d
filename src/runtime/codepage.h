#pragma once

#include <QByteArray>
#include <QString>

// Encodes text in code page 936 (simplified Chinese, GBK). Throws EConvertError for a
// character the code page cannot hold.
QByteArray ToCodePage936(const QString &text);
