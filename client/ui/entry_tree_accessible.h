#pragma once

namespace vemo {

// What screen readers are told of EntryTreeView: a tree whose children are its rows as shown
// from top to bottom, each with its text, its expanded or collapsed state and whether it is
// selected or current. Row interfaces are made only for the rows a reader asks about.
//
// Installs the factory for EntryTreeView once; later calls do nothing.
void InstallEntryTreeAccessibility();

}  // namespace vemo
