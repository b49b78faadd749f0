#pragma once

#include <QString>
#include <QStringList>

// The queue takes as orders only folders named like session ids. Tests name their orders by
// readable labels: a label stands for one fixed session id, and an ending after the label's first
// dot (".done", ".DONE") is kept as it is.
QString orderFolderName(const QString& label);
// The label a folder name was made from; a name no label made comes back as it is.
QString orderLabel(const QString& folderName);
// orderLabel() of every name, sorted.
QStringList orderLabels(const QStringList& folderNames);
