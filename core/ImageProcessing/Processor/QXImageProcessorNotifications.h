/*
 * Gives the processor's notifications and change kinds one shared spelling, so that senders and
 * observers compare equal strings. They are inline constants, so the files that include them share
 * one object per name. A name can serve in two ways: posted on its own, or placed under
 * kQXChangeTypeStateInfoKey in the info of a queued state change;
 * kQXImageProcessorActiveLayerDidChange is used both ways.
 */
#pragma once

#include <QString>

// Notifications the processor posts (object the processor as a
// std::shared_ptr<QXImageProcessorProtocol>) and the change kinds it reports.
inline const QString kQXImageProcessorStateDidChange = QStringLiteral("kQXImageProcessorStateDidChange");
// Posted on the main thread once an engine update has emptied the preview, thumbnail and original
// region caches, so an observer that asks again gets no entry from before the update.
inline const QString kQXImageProcessorDidUpdate = QStringLiteral("kQXImageProcessorDidUpdate");
// Marks the processing counter leaving zero; further increases post nothing until it has been back
// at zero.
inline const QString QXImageProcessorDidStartProcessingNotification = QStringLiteral("QXImageProcessorDidStartProcessingNotification");
inline const QString QXImageProcessorDidEndProcessingNotification = QStringLiteral("QXImageProcessorDidEndProcessingNotification");
// Posted as soon as the engine's clear is queued, so the engine may still hold its cache when this
// arrives.
inline const QString kQXImageProcessorDidClearKordCache = QStringLiteral("kQXImageProcessorDidClearKordCache");
// Sent when a layer announces a slow change while a history level is being applied, and not again
// while the progress flag stays set.
inline const QString kQXImageProcessorHardStateStartChangeNotification = QStringLiteral("kQXImageProcessorHardStateStartChangeNotification");
// Carries the moved layer's index as an index set under QXSublayersIndexes.
inline const QString kQXImageProcessorFiltersArrangementDidChange = QStringLiteral("kQXImageProcessorFiltersArrangementDidChange");
// Comes while the old layer is still the edited one and its drawing is not yet finished.
inline const QString kQXImageProcessorEditedLayerWillChange = QStringLiteral("kQXImageProcessorEditedLayerWillChange");
inline const QString kQXImageProcessorEditedLayerDidChange = QStringLiteral("kQXImageProcessorEditedLayerDidChange");
// Used by the processor as the change kind of the state change it queues after an engine update.
inline const QString kQXImageProcessorLoadStateDidChangeNotification = QStringLiteral("kQXImageProcessorLoadStateDidChangeNotification");
inline const QString kQXImageProcessorImageOrientationDidChange = QStringLiteral("kQXImageProcessorImageOrientationDidChange");
inline const QString kQXImageProcessorSelectPreset = QStringLiteral("kQXImageProcessorSelectPreset");
inline const QString kQXImageProcessorImageDidLoad = QStringLiteral("kQXImageProcessorImageDidLoad");
inline const QString kQXImageProcessorIninitialLayerUpdated = QStringLiteral("kQXImageProcessorIninitialLayerUpdated");
inline const QString kQXImageProcessorCropDescriptionWillChange = QStringLiteral("kQXImageProcessorCropDescriptionWillChange");
inline const QString kQXImageProcessorWillRestoreFromCropState = QStringLiteral("kQXImageProcessorWillRestoreFromCropState");
inline const QString kQXImageProcessorCropDescriptionDidChange = QStringLiteral("kQXImageProcessorCropDescriptionDidChange");
inline const QString kQXImageProcessorMaskVisibilityDidChange = QStringLiteral("kQXImageProcessorMaskVisibilityDidChange");
inline const QString kQXImageProcessorShowClippingDidChange = QStringLiteral("kQXImageProcessorShowClippingDidChange");

// Layer list changes and their user-info keys (index sets, QXIndexSet).
inline const QString kQXImageProcessorLayersListDidChange = QStringLiteral("kQXImageProcessorLayersListDidChange");
inline const QString kQXImageProcessorAddedLayersIndexes = QStringLiteral("kQXImageProcessorAddedLayersIndexes");
inline const QString kQXRemovedLayersIndexes = QStringLiteral("kQXRemovedLayersIndexes");
inline const QString kQXImageProcessorLayersArrangementDidChange = QStringLiteral("kQXImageProcessorLayersArrangementDidChange");
inline const QString kQXImageProcessorActiveLayerDidChange = QStringLiteral("kQXImageProcessorActiveLayerDidChange");
inline const QString kQXImageProcessorBottomLayersDidChange = QStringLiteral("kQXImageProcessorBottomLayersDidChange");
// The engine's layer list could not be brought in step with the layers after every retry.
inline const QString kQXImageProcessorLayersValidationDidFail = QStringLiteral("kQXImageProcessorLayersValidationDidFail");

// History restores (object the processor). The did-restore notification carries the active
// layer's restored snapshot under kQXHistoryStateKey.
inline const QString QXHistoryStateWillRestoreNotification = QStringLiteral("QXHistoryStateWillRestoreNotification");
inline const QString QXHistoryStateDidRestoreNotification = QStringLiteral("QXHistoryStateDidRestoreNotification");
inline const QString kQXHistoryStateKey = QStringLiteral("kQXHistoryStateKey");
inline const QString kQXImageProcessorHardStateFinishChangeNotification = QStringLiteral("kQXImageProcessorHardStateFinishChangeNotification");
