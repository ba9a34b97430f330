#pragma once

#include <QVariant>

#include <optional>

class BackendMetadataService;
class QObject;
class RepairService;

// The "--validate-qml-interactions" run: drives the window's popups and the
// services' signals before the event loop and checks how the window reacts.
// Each failure writes one critical log line.

// Invokes method on target (with the argument when given) and requires the
// popup named popupName below searchRoot to be open afterwards; closes it.
bool validatePopupInteraction(QObject *target, QObject *searchRoot, const char *method, const QString &popupName,
                              const std::optional<QVariant> &argument = std::nullopt);

// Opens the market and asks for a sample purchase with one or two options.
bool validateMarketPurchaseInteraction(QObject *root, bool withTwoOptions);

// The whole sequence on the window's root object; true when every step passed.
bool validateQmlInteractions(QObject *root, RepairService *repairService,
                             BackendMetadataService *metadataService);
