#include "app/QtDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

MsgResult QtDialogs::MsgBox(const QString& caption, const QString& text, MsgIcon icon, MsgButtons buttons)
{
  QMessageBox box(m_parent);
  QPushButton* why = nullptr;
  box.setWindowTitle(caption);
  // The boards' texts break lines with "\n\r".
  box.setText(QString(text).replace("\n\r", "\n"));
  switch (icon) {
  case MsgIcon::Information:
    box.setIcon(QMessageBox::Information);
    break;
  case MsgIcon::Warning:
    box.setIcon(QMessageBox::Warning);
    break;
  case MsgIcon::Error:
    box.setIcon(QMessageBox::Critical);
    break;
  case MsgIcon::Question:
    box.setIcon(QMessageBox::Question);
    break;
  case MsgIcon::None:
    break;
  }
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
  case MsgButtons::OkWhy:
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    why = box.addButton("Why?", QMessageBox::ActionRole);
    why->setObjectName("WhyButton");
    break;
  }
  const int answer = box.exec();
  if (why && box.clickedButton() == why)
    return MsgResult::Why;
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

QString QtDialogs::OpenFileName(const QString& title, const QString& dir, const QString& filter)
{
  return QFileDialog::getOpenFileName(m_parent, title, dir, filter, nullptr, FilterOptions(filter));
}

QString QtDialogs::SaveFileName(const QString& title, const QString& dir, const QString& filter)
{
  return QFileDialog::getSaveFileName(m_parent, title, dir, filter, nullptr, FilterOptions(filter));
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
