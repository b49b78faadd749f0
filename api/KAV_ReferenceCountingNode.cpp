/*
 * Deletes a node from within the release that takes its count from one to zero, and aborts the
 * process when a node is destroyed with references left.
 */
#include "KAV_ReferenceCountingNode.h"

#include <QtGlobal>

KAV_ReferenceCountingNode::KAV_ReferenceCountingNode()
    : m_refCount(1)
{
}

KAV_ReferenceCountingNode::~KAV_ReferenceCountingNode()
{
    const int count = m_refCount.loadAcquire();
    if (count != 0)
        qFatal("KAV_ReferenceCountingNode::~KAV_ReferenceCountingNode() RefCount==%d", count);
}

QString KAV_ReferenceCountingNode::nodeName() const
{
    return QString();
}

void KAV_ReferenceCountingNode::addRef()
{
    m_refCount.ref();
}

bool KAV_ReferenceCountingNode::release()
{
    if (m_refCount.deref())
        return false;
    // Nothing of the node may be touched after this.
    delete this;
    return true;
}

int KAV_ReferenceCountingNode::refCount() const
{
    return m_refCount.loadAcquire();
}
