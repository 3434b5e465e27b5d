#pragma once

#include "storedobject.h"

#include <QString>

// Reads the text form of stored settings:
//
//   object Form1: TForm1
//     Left = 282
//     Caption = 'Form1'            strings in quotes, '' for a quote, #21516 for a character,
//     Font.Style = []              + joins pieces across lines
//     object Button1: TButton
//       OnClick = Button1Click
//     end
//   end
//
// Throws EReadError naming the line for text that does not follow this form, and for objects
// nested more than 64 deep.
namespace core {

StoredObject ParseStoredSettings(const QString &text);

} // namespace core
