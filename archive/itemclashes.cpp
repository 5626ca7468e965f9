/*
 * Turns each item's path into a cleaned place name, sorts 64-bit hashes of those names, and joins
 * items that share a place in a disjoint-set forest. A second pass looks up the parent folders of
 * each item among the places and joins the item with a non-folder found there. Items are fetched
 * again through itemAt rather than kept, so itemAt must give the same item for an index every
 * time.
 */
#include "archive/itemclashes.h"

#include <QDir>
#include <QLatin1Char>

#include <algorithm>
#include <utility>

namespace Archive7z {

namespace {

constexpr quint64 FnvOffset = 14695981039346656037ull;
constexpr quint64 FnvPrime = 1099511628211ull;

// Where an item lands below the target folder, as the extraction cleans it.
QString placeOf(const ArchiveItem &item)
{
    QString path = item.path;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(path);
}

quint64 hashStep(quint64 hash, QChar c)
{
    return (hash ^ c.unicode()) * FnvPrime;
}

// Works strictly left to right, so the state after n characters is the hash of the n-character
// prefix. The parent search in groups() depends on that.
quint64 hashOf(const QString &text)
{
    quint64 hash = FnvOffset;
    for (QChar c : text)
        hash = hashStep(hash, c);
    return hash;
}

class Groups
{
public:
    explicit Groups(size_t count) : m_parent(count)
    {
        for (size_t i = 0; i < count; ++i)
            m_parent[i] = quint32(i);
    }
    quint32 find(quint32 item)
    {
        while (m_parent[item] != item) {
            // Points the item at its grandparent, which shortens later walks: with 3→2→1→0,
            // find(3) leaves 3→1 and 1→0.
            m_parent[item] = m_parent[m_parent[item]];
            item = m_parent[item];
        }
        return item;
    }
    // Joining two items of one group only points a root at itself, so no cycle can arise.
    void join(quint32 a, quint32 b) { m_parent[find(a)] = find(b); }

private:
    std::vector<quint32> m_parent;
};

} // namespace

std::vector<quint32> ItemClashes::groups(const std::vector<ArchiveItem> &items)
{
    return groups(quint32(items.size()), [&items](quint32 i) { return items[i]; });
}

std::vector<quint32> ItemClashes::groups(quint32 count, const std::function<ArchiveItem(quint32)> &itemAt)
{
    // Places are compared by hash first; equal hashes are checked on the names themselves.
    std::vector<std::pair<quint64, quint32>> byHash;
    byHash.reserve(count);
    for (size_t i = 0; i < count; ++i)
        byHash.emplace_back(hashOf(placeOf(itemAt(i))), quint32(i));
    // Brings equal hashes together and leaves places in hash order, which the binary search below
    // needs.
    std::sort(byHash.begin(), byHash.end());

    Groups groups(count);
    std::vector<bool> clashes(count, false);
    const auto join = [&](quint32 a, quint32 b) {
        groups.join(a, b);
        clashes[a] = true;
        clashes[b] = true;
    };

    // The same place: items joined, and each place listed once.
    struct Place {
        quint64 hash;
        quint32 item;
        bool hasFile; // some item there is not a folder
    };
    std::vector<Place> places;
    for (size_t i = 0; i < byHash.size();) {
        size_t end = i + 1;
        while (end < byHash.size() && byHash[end].first == byHash[i].first)
            ++end;
        if (end - i == 1) {
            places.push_back({ byHash[i].first, byHash[i].second, !itemAt(byHash[i].second).isFolder });
        } else {
            std::vector<std::pair<QString, quint32>> named;
            for (size_t k = i; k < end; ++k)
                named.emplace_back(placeOf(itemAt(byHash[k].second)), byHash[k].second);
            // Equal names become neighbours, with the lowest index first to stand for the place.
            std::sort(named.begin(), named.end());
            for (size_t k = 0; k < named.size();) {
                Place place { byHash[i].first, named[k].second, false };
                size_t same = k;
                for (; same < named.size() && named[same].first == named[k].first; ++same) {
                    place.hasFile = place.hasFile || !itemAt(named[same].second).isFolder;
                    if (same > k)
                        join(named[same].second, named[k].second);
                }
                places.push_back(place);
                k = same;
            }
        }
        i = end;
    }
    byHash.clear();
    byHash.shrink_to_fit();

    // A file or link where another item needs a folder.
    const auto byPlaceHash = [](const Place &place, quint64 hash) { return place.hash < hash; };
    for (size_t i = 0; i < count; ++i) {
        const QString place = placeOf(itemAt(i));
        quint64 hash = FnvOffset;
        for (int c = 0; c < place.size(); ++c) {
            // The hash is looked up before the slash is added: in "a/b/c" it covers "a" at c = 1
            // and "a/b" at c = 3. A leading slash has no parent name before it.
            if (place.at(c) == QLatin1Char('/') && c > 0) {
                auto it = std::lower_bound(places.begin(), places.end(), hash, byPlaceHash);
                // Different places can share a hash, so the scan covers the whole run and compares
                // names.
                for (; it != places.end() && it->hash == hash; ++it) {
                    if (it->hasFile && placeOf(itemAt(it->item)) == place.left(c)) {
                        join(quint32(i), it->item);
                        break;
                    }
                }
            }
            hash = hashStep(hash, place.at(c));
        }
    }

    std::vector<quint32> result(count, NoGroup);
    for (size_t i = 0; i < count; ++i) {
        // Roots are read only after the last join, since a later join could still change them.
        if (clashes[i])
            result[i] = groups.find(quint32(i));
    }
    return result;
}

} // namespace Archive7z
