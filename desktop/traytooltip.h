#pragma once

#include <QByteArray>
#include <QString>

// How a line from the board is given to the tray as its tooltip. The line is
// plain text: a "<b>" in it must show as those three characters.
namespace TrayToolTip {

// Characters shown at most; a longer text is cut.
constexpr qsizetype kMaxLength = 127;

// Who draws the tooltip decides its form. A desktop host that takes the
// tooltip over D-Bus (StatusNotifierItem) is given the text itself, which that
// protocol defines as plain. Where Qt draws it (an XEmbed tray), Qt would take
// text that looks like markup as markup, so the text goes escaped, as rich
// text in "white-space: pre" that shows exactly its characters, blanks and
// line breaks kept.
QString text(const QByteArray &line, bool hostDrawsText);

// Whether the tray icon goes to a StatusNotifierItem host, asked the way Qt
// decides it when the icon is made.
bool hostDrawsText();

} // namespace TrayToolTip
