#pragma once

class QLabel;

namespace vemo {

// The label where outcomes appear, as screen readers see it: a notification named by its text.
// Each new outcome is told as a notification that shows up, which Orca speaks, the same text
// twice included; Qt 6.4's X11 bridge drops alerts, and its name and description changes carry
// no text that Orca could speak.
//
// Call before anything has asked for the label's accessible interface.
void MakeOutcomeNotification(QLabel* label);

// After the label's text has been set: announces it, unless it is empty.
void AnnounceOutcome(QLabel* label);

}  // namespace vemo
