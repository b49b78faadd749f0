#pragma once

#include <QAtomicInt>
#include <QString>

// Base of objects shared by reference count. The creator holds the first reference; the release
// that brings the count to zero deletes the node, from whichever thread it happens.
class KAV_ReferenceCountingNode
{
public:
    KAV_ReferenceCountingNode();

    virtual QString nodeName() const;

    void addRef();
    // Returns true when this call dropped the last reference and deleted the node.
    bool release();
    int refCount() const;

protected:
    // Only release() may destroy a node; destroying one that is still referenced is fatal.
    virtual ~KAV_ReferenceCountingNode();

private:
    Q_DISABLE_COPY(KAV_ReferenceCountingNode)

    QAtomicInt m_refCount;
};
