#pragma once

// Which filter modules of the adjustment panel the user collapsed, kept across runs in
// "FiltersExpandedStates" in the shared container.

#include <QString>

inline const QString kQXFiltersExpandedStatesFileName = QStringLiteral("FiltersExpandedStates");

class QXFiltersExpansionService {
public:
    enum State { Collapsed = 0, Expanded = 1, Unknown = 2 };

    static int isExpandedForIdentifier(const QString& identifier);
    // Writes the whole file; an empty identifier is ignored.
    static void setExpandedForIdentifier(bool expanded, const QString& identifier);

    // Forgets what was loaded, as a new process would (tests).
    static void resetForTesting();
};
