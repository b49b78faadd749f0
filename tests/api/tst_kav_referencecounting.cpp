/*
 * Checks the reference counting of nodes and of the list that holds them. Nodes report their
 * deletion through a counter in the test, so a test can see when a node dies without touching it
 * afterwards.
 */
#include "KAV_ReferenceCountingList.h"
#include "KAV_ReferenceCountingNode.h"
#include "VelaTestMain.h"

#include <thread>
#include <vector>

namespace {

class CountedNode : public KAV_ReferenceCountingNode
{
public:
    explicit CountedNode(int* deletions)
        : m_deletions(deletions)
    {
    }
    // The counter belongs to the test function and must outlive the node.
    ~CountedNode() override { ++*m_deletions; }

private:
    int* m_deletions;
};

} // namespace

class TestKAV_ReferenceCounting : public QObject
{
    Q_OBJECT

private slots:
    void lastReleaseDeletes()
    {
        int deletions = 0;
        auto* node = new CountedNode(&deletions);
        // A new node already carries one reference, its creator's.
        QCOMPARE(node->refCount(), 1);
        QVERIFY(node->nodeName().isEmpty());
        node->addRef();
        // The return value tells whether this call deleted the node: the count goes from 2 to 1
        // here, and to 0 two lines on.
        QVERIFY(!node->release());
        QCOMPARE(deletions, 0);
        QVERIFY(node->release());
        QCOMPARE(deletions, 1);
    }

    void countsAtomicallyAcrossThreads()
    {
        int deletions = 0;
        auto* node = new CountedNode(&deletions);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([node] {
                for (int i = 0; i < 20000; ++i) {
                    node->addRef();
                    node->release();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // The 80000 pairs of addRef() and release() cancel out; a lost update would leave another
        // count or delete the node early.
        QCOMPARE(node->refCount(), 1);
        QCOMPARE(deletions, 0);
        QVERIFY(node->release());
        QCOMPARE(deletions, 1);
    }

    void listHoldsOneReferencePerEntry()
    {
        int deletions = 0;
        auto* first = new CountedNode(&deletions);
        auto* second = new CountedNode(&deletions);
        {
            KAV_ReferenceCountingList<CountedNode> list;
            list.append(first);
            list.append(second);
            QCOMPARE(first->refCount(), 2);
            // With the creator's references gone, the list alone keeps both nodes alive.
            first->release();
            second->release();
            QCOMPARE(list.size(), 2);
            QCOMPARE(list.at(0), first);
            QCOMPARE(deletions, 0);

            KAV_ReferenceCountingList<CountedNode> copy(list);
            // One reference from each list: copying shares the nodes and does not clone them.
            QCOMPARE(first->refCount(), 2);
            copy.clear();
            QVERIFY(copy.isEmpty());
            QCOMPARE(first->refCount(), 1);

            list.removeAt(1);
            QCOMPARE(deletions, 1);
            QCOMPARE(list.size(), 1);
        }
        QCOMPARE(deletions, 2);
    }

    void assignmentSwapsReferences()
    {
        int deletions = 0;
        KAV_ReferenceCountingList<CountedNode> kept;
        KAV_ReferenceCountingList<CountedNode> replaced;
        auto* a = new CountedNode(&deletions);
        auto* b = new CountedNode(&deletions);
        kept.append(a);
        replaced.append(b);
        a->release();
        b->release();

        replaced = kept;
        QCOMPARE(deletions, 1); // b lost its only holder
        QCOMPARE(a->refCount(), 2);
        // Assigning a list to itself must not release its nodes before taking them again.
        const auto& same = replaced;
        replaced = same;
        QCOMPARE(a->refCount(), 2);
        kept.clear();
        replaced.clear();
        QCOMPARE(deletions, 2);
    }
};

VELA_TEST_MAIN(TestKAV_ReferenceCounting)
#include "tst_kav_referencecounting.moc"
