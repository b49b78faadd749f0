#pragma once

#include <QList>

// A list of reference-counted nodes in insertion order; every entry holds one reference, taken on
// append or copy and released on removal, clear or destruction.
template <class T>
class KAV_ReferenceCountingList
{
public:
    KAV_ReferenceCountingList() = default;

    KAV_ReferenceCountingList(const KAV_ReferenceCountingList& other)
        : m_nodes(other.m_nodes)
    {
        for (T* node : m_nodes)
            node->addRef();
    }

    KAV_ReferenceCountingList& operator=(const KAV_ReferenceCountingList& other)
    {
        if (this != &other) {
            for (T* node : other.m_nodes)
                node->addRef();
            clear();
            m_nodes = other.m_nodes;
        }
        return *this;
    }

    virtual ~KAV_ReferenceCountingList() { clear(); }

    // Takes a reference of the list's own on the node.
    void append(T* node)
    {
        node->addRef();
        m_nodes.append(node);
    }

    // Removes the entry at index and releases its reference; the node may be deleted by this.
    void removeAt(int index) { m_nodes.takeAt(index)->release(); }

    void clear()
    {
        const QList<T*> nodes = m_nodes;
        m_nodes.clear();
        for (T* node : nodes)
            node->release();
    }

    int size() const { return m_nodes.size(); }
    bool isEmpty() const { return m_nodes.isEmpty(); }
    T* at(int index) const { return m_nodes.at(index); }

    typename QList<T*>::const_iterator begin() const { return m_nodes.cbegin(); }
    typename QList<T*>::const_iterator end() const { return m_nodes.cend(); }

private:
    QList<T*> m_nodes;
};
