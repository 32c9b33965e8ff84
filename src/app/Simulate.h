#pragma once
#include <QString>

class QObject;

// Starts the built-in board simulator in this process on a pseudo-terminal,
// owned by owner. Returns the device path to open as the port, or an empty
// string with the reason in error.
QString StartSimulator(QObject* owner, QString* error);

class QCoreApplication;
struct CommandLine;

// Names the program for the settings store and makes numbers use '.'
// whatever the user's locale says.
void SetProgramIdentity();

// The port this run talks on: the simulator's pty with --simulate (started
// here, owned by app), else what --port names (may be empty: the stored one
// then). Returns false, having said why on standard error, when the
// simulator cannot start.
bool ChoosePort(const CommandLine& cl, QCoreApplication* app, QString* portName);

class ComLink;

// Points a run without windows at its port: the one ChoosePort gave, else
// the main window's stored port, at the main window's stored speed. Returns
// false, having said on standard error that option needs a port, when
// neither names one.
bool UseHeadlessPort(ComLink& link, const QString& portName, const QString& option);
