#pragma once
#include <QString>

class BootHost;
class ComLink;

// Routes the board link to the board a firmware file is meant for, by its
// name (first match wins): "Pilotra" the flight controller, "Routra" the
// navigation board itself, "Polaro" the compass board; any other name sends
// nothing. The navigation board takes the link back with the switch
// sequence (and a carriage return), then the 'u' frame to address 2, twice,
// names the target.
void RouteLink(const QString& fileName, ComLink& link, BootHost& host);

// The same for a run that talks to the flight controller behind the
// navigation board (parameter sets): the line switched through to it, and
// taken back by the navigation board with the switch sequence.
void RouteLinkToFlightController(ComLink& link);
void TakeLinkBack(ComLink& link);
