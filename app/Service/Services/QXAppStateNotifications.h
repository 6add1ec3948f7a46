/*
 * Gives the notifications of the application state their string names, together with the keys of
 * the mode entries sent along. The transit names are listed in the order in which a transit posts
 * them, from start to end. kQXForceShowSubbar is posted when a transit is cancelled, and the four
 * names after it are user-info keys, not notifications.
 */
#pragma once

// Notifications of the application state and its transit, and their user-info keys.

#include <QString>

// Makes the string from the constant's own name, so renaming a constant also changes the text that
// is posted.
#define QX_NAME(name) inline const QString name = QStringLiteral(#name);

// Transit stages.
QX_NAME(kQXTransitStartNotification)
QX_NAME(kQXTransitChangeCheckNotification)
QX_NAME(kQXTransitHideSubbarNotification)
QX_NAME(kQXTransitPreEscapeNotification)
QX_NAME(kQXTransitPostEscapeNotification)
QX_NAME(kQXTransitPreEnterNotification)
QX_NAME(kQXTransitPostEnterNotification)
QX_NAME(kQXTransitEndNotification)
QX_NAME(kQXForceShowSubbar)
QX_NAME(kQXFromMode)
QX_NAME(kQXCurrentMode)
QX_NAME(kQXToMode)
QX_NAME(kQXApplyMode)
inline const QString kQXPresetsShowGroupsPopoverNotification = QStringLiteral("QXPresetsShowGroupsPopoverNotification");

// Panels, compare, zoom, overlay, preview.
QX_NAME(kQXToolbarUpdateNotification)
QX_NAME(kQXTopbarPresetsVisibleChangeStateNotification)
QX_NAME(kQXTopbarAdjustersVisibleChangeStateNotification)
QX_NAME(kQXAppStateShowInfoChangeNotification)
QX_NAME(kQXSingleViewModeNotification)
QX_NAME(kQXCollapseAllFiltersNotification)
QX_NAME(kQXExpandAllFiltersNotification)
QX_NAME(kQXFilterCatalogDidChangeVisibility)
QX_NAME(kQXImageFullScreenDidChangeNotification)
inline const QString kQXAnimatingStatusDidChange = QStringLiteral("kQXAnimatingStatusDidChange");
QX_NAME(kQXTopbarCompareNotification)
QX_NAME(kQXTopbarQuickCompareNotification)
QX_NAME(kQXPreviewDidSelectedZoomNotification)
QX_NAME(kQXClippedPixelsModeDidChangeNotification)
inline const QString kQXWorkingProcessorDidChange = QStringLiteral("kQXWorkingProcessorDidChange");
QX_NAME(kQXPreviewConfigureOriginalImageNotification)
inline const QString kQXCroppedBackgroundDidBecomeValidNotification = QStringLiteral("QXCroppedBackgroundDidBecomeValidNotification");
// The string lacks the leading k of the constant, so the macro cannot produce it.
inline const QString kQXCroppedLowResShouldBeUpdatedNotification = QStringLiteral("QXCroppedLowResShouldBeUpdatedNotification");
QX_NAME(kQXToolbarCreateNewPresetNotification)
QX_NAME(kQXToolbarFocusAreaAppearanceNotification)
QX_NAME(kQXToolbarFocusAreaRegionDidChangeNotification)
QX_NAME(kQXMaskChangeModeNotification)
QX_NAME(kQXRadialGradientToolDidInvertNotification)

#undef QX_NAME
