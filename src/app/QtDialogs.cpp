#include "app/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>

QWidget* QtDialogs::owner() const
{
  // The window the user is in owns the dialog: it stacks above that window
  // and gives the focus back to it, so a window opened beside a modal one
  // does not sink behind it when the dialog closes.
  if (QWidget* active = QApplication::activeWindow(); active && active->isVisible())
    return active;
  if (QWidget* modal = QApplication::activeModalWidget())
    return modal;
  return m_parent;
}

namespace {
QMessageBox::Icon BoxIcon(MsgIcon icon)
{
  switch (icon) {
  case MsgIcon::Information:
    return QMessageBox::Information;
  case MsgIcon::Warning:
    return QMessageBox::Warning;
  case MsgIcon::Error:
    return QMessageBox::Critical;
  case MsgIcon::Question:
    return QMessageBox::Question;
  case MsgIcon::None:
    break;
  }
  return QMessageBox::NoIcon;
}

// The box's buttons; the "Why?" button where there is one.
QPushButton* SetButtons(QMessageBox& box, MsgButtons buttons)
{
  switch (buttons) {
  case MsgButtons::Ok:
    box.setStandardButtons(QMessageBox::Ok);
    break;
  case MsgButtons::YesNo:
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    break;
  case MsgButtons::OkCancel:
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    break;
  case MsgButtons::YesNoDefaultNo:
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    break;
  case MsgButtons::OkWhy: {
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    QPushButton* why = box.addButton("Why?", QMessageBox::ActionRole);
    why->setObjectName("WhyButton");
    return why;
  }
  }
  return nullptr;
}

MsgResult ResultOf(int answer)
{
  switch (answer) {
  case QMessageBox::Yes:
    return MsgResult::Yes;
  case QMessageBox::No:
    return MsgResult::No;
  case QMessageBox::Cancel:
    return MsgResult::Cancel;
  default:
    return MsgResult::Ok;
  }
}
} // namespace

MsgResult QtDialogs::MsgBox(const QString& caption, const QString& text, MsgIcon icon, MsgButtons buttons)
{
  QMessageBox box(owner());
  box.setWindowTitle(caption);
  // The boards' texts break lines with "\n\r".
  // A question or exclamation mark stays with its word when the box wraps
  // the line ("data ?)" must not break before "?").
  box.setText(QString(text)
                  .replace("\n\r", "\n")
                  .replace(" ?", QStringLiteral("\u00A0?"))
                  .replace(" !", QStringLiteral("\u00A0!")));
  if (icon != MsgIcon::None)
    box.setIcon(BoxIcon(icon));
  QPushButton* why = SetButtons(box, buttons);
  // A box is as wide as its text; the window manager would cut a longer
  // caption in its title bar.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const int titleWidth = box.fontMetrics().horizontalAdvance(caption) + 160;
    grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  const int answer = box.exec();
  if (why && box.clickedButton() == why)
    return MsgResult::Why;
  return ResultOf(answer);
}

QString QtDialogs::OpenFileName(const QString& title, const QString& dir, const QString& filter)
{
  return QFileDialog::getOpenFileName(owner(), title, dir, filter, nullptr, FilterOptions(filter));
}

QString QtDialogs::SaveFileName(const QString& title, const QString& dir, const QString& filter)
{
  return QFileDialog::getSaveFileName(owner(), title, dir, filter, nullptr, FilterOptions(filter));
}

QFileDialog::Options QtDialogs::FilterOptions(const QString& filter)
{
  static const QRegularExpression named(R"(\([^()]*\)\s*\([^()]*\)\s*$)");
  const QStringList entries = filter.split(";;", Qt::SkipEmptyParts);
  if (entries.isEmpty())
    return {};
  for (const QString& e : entries)
    if (!named.match(e).hasMatch())
      return {};
  return QFileDialog::HideNameFilterDetails;
}
