// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/webreader.h"

#include "reader/documentreader.h"
#include "reader/objectreader.h"

#include <QtCore/QDebug>

namespace {

using Atspi::GPtr;
using Atspi::ref;
using Atspi::textOf;
using Object = GPtr<AtspiAccessible>;

constexpr QChar ObjectReplacement(0xFFFC);
// Parents walked up to the page, at most.
constexpr int DepthLimit = 64;
// Objects of a page visited when looking for its blocks, at most.
constexpr int BlockSearchLimit = 5000;

bool isBlock(AtspiAccessible *object, const Toolkits::Toolkit &toolkit)
{
    const QString text = textOf(object);
    return !text.isEmpty() && toolkit.isBlock(atspi_accessible_get_role(object, nullptr), text);
}

void collectBlocks(AtspiAccessible *object, const Toolkits::Toolkit &toolkit, std::vector<Object> &blocks,
                   int &budget)
{
    const int count = atspi_accessible_get_child_count(object, nullptr);
    for (int i = 0; i < count && --budget > 0; ++i) {
        Object child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child)
            continue;
        if (isBlock(child.get(), toolkit))
            blocks.push_back(std::move(child));
        else
            collectBlocks(child.get(), toolkit, blocks, budget);
    }
}

int headingLevelOf(AtspiAccessible *object)
{
    if (atspi_accessible_get_role(object, nullptr) != ATSPI_ROLE_HEADING)
        return -1;
    const QString level = Atspi::attributeOf(object, "level");
    return level.isNull() ? -1 : level.toInt();
}

// Where an object sits in its parent's text: the start of its replacement
// character, -1 when the parent does not embed it.
int embeddedOffsetOf(AtspiAccessible *object)
{
    GPtr<AtspiHyperlink> link(atspi_accessible_get_hyperlink(object));
    return link ? atspi_hyperlink_get_start_index(link.get(), nullptr) : -1;
}

} // namespace

void WebReader::clear()
{
    m_document.reset();
    m_block.reset();
    m_caretBlock.reset();
    m_source.reset();
    m_laidOut.reset();
    m_sourceText = QString();
    m_embedded.clear();
    m_content.clear();
    m_line = Presentation::BlockLine();
}

bool WebReader::follow(AtspiAccessible *source, int offset, const Toolkits::Toolkit &toolkit)
{
    if (!source)
        return false;
    if (source == m_source.get() && m_caretBlock && &toolkit == m_toolkit) {
        followAgain(offset);
        return true;
    }
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(source));
    if (!states || atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE))
        return false;
    // The chain from the source up to its page.
    std::vector<Object> chain;
    chain.push_back(ref(source));
    Object document;
    for (int depth = 0; depth < DepthLimit && !document; ++depth) {
        Object parent(atspi_accessible_get_parent(chain.back().get(), nullptr));
        if (!parent)
            return false;
        if (toolkit.isPage(atspi_accessible_get_role(parent.get(), nullptr)))
            document = std::move(parent);
        else
            chain.push_back(std::move(parent));
    }
    if (!document)
        return false;
    // The block is the outermost object below the page with text of its own.
    size_t blockAt = 0;
    for (size_t i = chain.size(); i-- > 0;) {
        if (isBlock(chain.at(i).get(), toolkit)) {
            blockAt = i;
            break;
        }
    }
    Object block = ref(chain.at(blockAt).get());
    const QString content = textOf(block.get());
    const QString sourceText = blockAt ? textOf(source) : content;
    Place place;
    if (blockAt) {
        // The caret is in an object inside the block: in a link's text, or in
        // a label written into the block's own text.
        const Object &child = chain.at(blockAt - 1);
        place.inBlock = false;
        place.childIsSource = child.get() == source;
        const int embedded = embeddedOffsetOf(child.get());
        const int at = embedded >= 0 ? ReaderLine::indexOfOffset(content, embedded) : content.size();
        place.embedded = at < content.size() && content.at(at) == ObjectReplacement;
        place.start = place.embedded ? at : qMax(0, content.indexOf(textOf(child.get())));
    } else {
        m_sourceText = content;
    }
    m_toolkit = &toolkit;
    m_source = ref(source);
    m_place = place;
    m_document = std::move(document);
    m_caretBlock = std::move(block);
    setCaret(sourceText, offset);
    return true;
}

// The same object as the last caret event: its place in the page has not
// changed, only the caret in its text.
void WebReader::followAgain(int offset)
{
    const QString sourceText = textOf(m_source.get());
    if (m_place.inBlock)
        m_sourceText = sourceText;
    setCaret(sourceText, offset);
}

void WebReader::setCaret(const QString &sourceText, int offset)
{
    int index = ReaderLine::indexOfOffset(sourceText, offset);
    int inner = -1;
    if (!m_place.inBlock) {
        const int inSource = m_place.childIsSource ? index : 0;
        inner = m_place.embedded ? inSource : -1;
        index = m_place.start + (m_place.embedded ? 0 : inSource);
    }
    m_block = ref(m_caretBlock.get());
    m_caretIndex = index;
    m_caretInner = inner;
}

ReaderLine::Shown WebReader::shown(const ReaderOptions &options)
{
    ReaderLine::Shown shown;
    if (!m_block)
        return shown;
    // The caret's block was read just now when the caret event came from it.
    const QString content = (m_place.inBlock && m_block.get() == m_caretBlock.get() && !m_sourceText.isNull())
            ? m_sourceText : textOf(m_block.get());
    m_sourceText = QString();
    // A block laid out already is laid out again only when its text changed.
    if (m_block.get() != m_laidOut.get() || content != m_content || options.linkDots != m_laidOutDots)
        layOut(content, options.linkDots);
    shown.text = m_line.text;
    shown.steadyDots = m_line.steadyDots;
    if (m_block.get() == m_caretBlock.get()) {
        shown.cursor = Presentation::blockCursor(m_line, m_caretIndex, m_caretInner);
        // A caret after the block's last character sits on a blank cell.
        if (shown.cursor >= shown.text.size())
            shown.text += QLatin1Char(' ');
    }
    return shown;
}

void WebReader::layOut(const QString &content, uchar linkDots)
{
    m_content = content;
    m_laidOut = ref(m_block.get());
    m_laidOutDots = linkDots;
    m_embedded.clear();
    QVector<Presentation::Embedded> embedded;
    // A page lists the objects of a block as its hyperlinks, by the
    // offset of their replacement character.
    GPtr<AtspiHypertext> hypertext(
            m_content.contains(ObjectReplacement) ? atspi_accessible_get_hypertext_iface(m_block.get()) : nullptr);
    for (int i = 0; i < m_content.size(); ++i) {
        if (m_content.at(i) != ObjectReplacement)
            continue;
        Object object;
        if (hypertext) {
            const int index = atspi_hypertext_get_link_index(
                    hypertext.get(), ReaderLine::offsetOfIndex(m_content, i), nullptr);
            GPtr<AtspiHyperlink> link(index >= 0 ? atspi_hypertext_get_link(hypertext.get(), index, nullptr)
                                                 : nullptr);
            if (link)
                object.reset(atspi_hyperlink_get_object(link.get(), 0, nullptr));
        }
        Presentation::Embedded shownObject;
        if (object) {
            shownObject.link = atspi_accessible_get_role(object.get(), nullptr) == ATSPI_ROLE_LINK;
            if (shownObject.link) {
                shownObject.text = textOf(object.get()).simplified();
                if (shownObject.text.isEmpty())
                    shownObject.text = Atspi::nameOf(object.get());
            } else {
                Presentation::Snapshot snapshot = ObjectReader::snapshotOf(object.get(), *m_toolkit);
                // A field inside a block shows what it holds.
                if (snapshot.text.isEmpty())
                    snapshot.text = textOf(object.get());
                shownObject.text = Presentation::embeddedText(snapshot, &shownObject.apart);
            }
        }
        embedded << shownObject;
        m_embedded.push_back(std::move(object));
    }
    m_line = Presentation::blockLine(m_content, embedded, headingLevelOf(m_block.get()), linkDots);
}

bool WebReader::showPage(AtspiAccessible *document, const Toolkits::Toolkit &toolkit)
{
    // Down from the page through the objects that hold the caret, to the
    // text it is in.
    Object object = ref(document);
    Object parent;
    int offset = -1;
    int parentOffset = -1;
    for (int depth = 0; depth < DepthLimit; ++depth) {
        GPtr<AtspiText> text(atspi_accessible_get_text_iface(object.get()));
        const int caret = text ? atspi_text_get_caret_offset(text.get(), nullptr) : -1;
        if (caret < 0)
            break;
        offset = caret;
        Object inner(Atspi::embeddedAt(object.get(), caret));
        if (!inner)
            break;
        parent = std::move(object);
        parentOffset = caret;
        object = std::move(inner);
        offset = -1;
    }
    if (offset >= 0 && object.get() != document && follow(object.get(), offset, toolkit))
        return true;
    // The caret is in a field, or on an object without text: its block.
    if (parent && parent.get() != document && follow(parent.get(), parentOffset, toolkit))
        return true;
    std::vector<Object> blocks;
    int budget = BlockSearchLimit;
    collectBlocks(document, toolkit, blocks, budget);
    if (blocks.empty() || !follow(blocks.front().get(), 0, toolkit))
        return false;
    // A page without a caret yet (Firefox puts none on a page loaded from
    // the address bar): its first block, without a cursor.
    m_caretBlock.reset();
    m_source.reset();
    return true;
}

QString WebReader::caretCell(bool shortNames)
{
    // The cell is between the caret's object and its block, a row.
    Object object = ref(m_source.get());
    for (int depth = 0; object && depth < DepthLimit; ++depth) {
        const AtspiRole role = atspi_accessible_get_role(object.get(), nullptr);
        if (role == ATSPI_ROLE_TABLE_CELL || role == ATSPI_ROLE_COLUMN_HEADER || role == ATSPI_ROLE_ROW_HEADER)
            return Presentation::present(ObjectReader::snapshotOf(object.get(), *m_toolkit), shortNames).text;
        if (object.get() == m_caretBlock.get())
            break;
        object.reset(atspi_accessible_get_parent(object.get(), nullptr));
    }
    return QString();
}

bool WebReader::pan(bool forward)
{
    if (!m_document || !m_block)
        return false;
    std::vector<Object> blocks;
    int budget = BlockSearchLimit;
    collectBlocks(m_document.get(), *m_toolkit, blocks, budget);
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks.at(i).get() != m_block.get())
            continue;
        if (forward ? i + 1 >= blocks.size() : i == 0)
            return false;
        m_block = std::move(blocks.at(forward ? i + 1 : i - 1));
        return true;
    }
    return false;
}

void WebReader::route(int position)
{
    int inner = -1;
    const int index = Presentation::blockIndexAt(m_line, position, &inner);
    if (index < 0 || !m_block)
        return;
    const int embedded = m_line.embeddedAt.indexOf(index);
    if (embedded >= 0 && size_t(embedded) < m_embedded.size() && m_embedded.at(embedded)) {
        AtspiAccessible *object = m_embedded.at(embedded).get();
        if (atspi_accessible_get_role(object, nullptr) == ATSPI_ROLE_LINK) {
            if (!DocumentReader::activate(object))
                qDebug() << "the link under the routing key has no action";
            return;
        }
    }
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(m_block.get()));
    const int offset = ReaderLine::offsetOfIndex(m_content, index);
    if (!text || !atspi_text_set_caret_offset(text.get(), offset, nullptr))
        qDebug() << "the page refused the caret at" << offset;
}
