#pragma once
#include "core/Dialogs.h"
#include "link/ComLink.h"

// What the window and headless front ends do with the link's failures: an
// error box with the link's caption and text, at once.
inline void ShowLinkFailures(ComLink& link, Dialogs& dialogs)
{
  QObject::connect(&link, &ComLink::writeFailed, &link,
                   [&dialogs](const QString& caption, const QString& text) {
                     dialogs.MsgBox(caption, text, MsgIcon::Error);
                   });
}
