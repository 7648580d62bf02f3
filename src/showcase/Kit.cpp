#include "showcase/Kit.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <map>
#include <numeric>
#include <tuple>

#include "showcase/KitNodes.h"
#include "ui/Marks.h"
#include "ui/Shapes.h"
#include "ui/Symbols.h"
#include "util/Image.h"

namespace tavorin::showcase {

namespace {

bool isFinite(const std::optional<qreal>& v) { return v && std::isfinite(*v); }

qreal clampLength(qreal v, qreal lo, qreal hi) { return std::max(lo, std::min(v, hi)); }

// A small least-recently-used map, one per thread and purpose, bounded by a number of entries and by the
// sum of their costs (bytes for pictures; 1 an entry by default, which leaves only the first bound).
template <typename Key, typename Value>
class LruCache {
  public:
    using Cost = std::size_t (*)(const Value&);
    explicit LruCache(std::size_t capacity, std::size_t budget = std::numeric_limits<std::size_t>::max(),
                      Cost cost = [](const Value&) -> std::size_t { return 1; })
        : capacity_(capacity), budget_(budget), cost_(cost) {}
    Value* find(const Key& key) {
        auto it = map_.find(key);
        if (it == map_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second.second);
        return &it->second.first;
    }
    Value& insert(const Key& key, Value value) {
        auto it = map_.find(key);
        if (it != map_.end()) {
            spent_ -= cost_(it->second.first);
            it->second.first = std::move(value);
            spent_ += cost_(it->second.first);
            order_.splice(order_.begin(), order_, it->second.second);
        } else {
            spent_ += cost_(value);
            order_.push_front(key);
            map_.emplace(key, std::make_pair(std::move(value), order_.begin()));
        }
        // The new key is at the front and is never dropped, even when it alone is over the budget.
        while (map_.size() > 1 && (map_.size() > capacity_ || spent_ > budget_)) {
            auto last = map_.find(order_.back());
            spent_ -= cost_(last->second.first);
            map_.erase(last);
            order_.pop_back();
        }
        return map_.find(key)->second.first;
    }
    void clear() {
        map_.clear();
        order_.clear();
        spent_ = 0;
    }
    std::size_t size() const { return map_.size(); }
    std::size_t spent() const { return spent_; }

  private:
    std::size_t capacity_;
    std::size_t budget_;
    Cost cost_;
    std::size_t spent_ = 0;
    std::list<Key> order_;
    std::map<Key, std::pair<Value, typename std::list<Key>::iterator>> map_;
};

// The device every text is measured on: 96 dpi, like every image the kit paints on.
const QImage& measuringDevice() {
    static thread_local QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    return device;
}

}  // namespace

// ---- Geometry -------------------------------------------------------------------------------------------

QRectF alignedRect(const QSizeF& size, const QRectF& bounds, Alignment alignment) {
    qreal x = bounds.left();
    qreal y = bounds.top();
    switch (alignment.horizontal) {
        case HAlign::leading: break;
        case HAlign::center: x += (bounds.width() - size.width()) / 2; break;
        case HAlign::trailing: x += bounds.width() - size.width(); break;
    }
    switch (alignment.vertical) {
        case VAlign::top: break;
        case VAlign::center: y += (bounds.height() - size.height()) / 2; break;
        case VAlign::bottom: y += bounds.height() - size.height(); break;
    }
    return {x, y, size.width(), size.height()};
}

std::vector<GradientStop> evenStops(std::initializer_list<QColor> colors) {
    std::vector<GradientStop> stops;
    const std::size_t n = colors.size();
    std::size_t i = 0;
    for (const QColor& c : colors) {
        stops.push_back({n > 1 ? static_cast<qreal>(i) / static_cast<qreal>(n - 1) : 0.0, c});
        ++i;
    }
    return stops;
}

Shape Shape::corners(qreal topLeft, qreal topRight, qreal bottomRight, qreal bottomLeft) {
    Shape s;
    s.kind = Kind::corners;
    s.topLeft = topLeft;
    s.topRight = topRight;
    s.bottomRight = bottomRight;
    s.bottomLeft = bottomLeft;
    return s;
}

Shape Shape::path(std::function<QPainterPath(const QRectF&)> pathOfRect) {
    Shape s;
    s.kind = Kind::custom;
    s.custom = std::move(pathOfRect);
    return s;
}

QPainterPath continuousCornersPath(const QRectF& rect, qreal tl, qreal tr, qreal br, qreal bl) {
    if (tl == tr && tr == br && br == bl) return ui::continuousRoundedRect(rect, tl);
    // Each corner is the matching corner of a continuous rounded rectangle of its own radius, cut out of
    // the rectangle: the union of four quadrant pieces.
    QPainterPath path;
    if (rect.isEmpty()) return path;
    const QPointF c = rect.center();
    const qreal radii[4] = {tl, tr, br, bl};
    const QRectF quadrants[4] = {QRectF(rect.topLeft(), c), QRectF(QPointF(c.x(), rect.top()), QPointF(rect.right(), c.y())),
                                 QRectF(c, rect.bottomRight()), QRectF(QPointF(rect.left(), c.y()), QPointF(c.x(), rect.bottom()))};
    for (int i = 0; i < 4; ++i) {
        QPainterPath quadrant;
        quadrant.addRect(quadrants[i]);
        path = path.united(ui::continuousRoundedRect(rect, radii[i]).intersected(quadrant));
    }
    return path.simplified();
}

QPainterPath Shape::pathIn(const QRectF& rect) const {
    QPainterPath path;
    switch (kind) {
        case Kind::rectangle: path.addRect(rect); return path;
        case Kind::roundedRect: return ui::continuousRoundedRect(rect, radius);
        case Kind::capsule: return ui::continuousRoundedRect(rect, std::min(rect.width(), rect.height()) / 2);
        case Kind::circle: {
            const qreal d = std::min(rect.width(), rect.height());
            path.addEllipse(QRectF(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d));
            return path;
        }
        case Kind::corners: return continuousCornersPath(rect, topLeft, topRight, bottomRight, bottomLeft);
        case Kind::custom: return custom ? custom(rect) : path;
    }
    return path;
}

QPainterPath Shape::insetPathIn(const QRectF& rect, qreal inset) const {
    const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    switch (kind) {
        case Kind::rectangle:
        case Kind::capsule:
        case Kind::circle: return pathIn(r);
        case Kind::roundedRect: return ui::continuousRoundedRect(r, std::max<qreal>(radius - inset, 0));
        case Kind::corners:
            return continuousCornersPath(r, std::max<qreal>(topLeft - inset, 0), std::max<qreal>(topRight - inset, 0),
                                         std::max<qreal>(bottomRight - inset, 0), std::max<qreal>(bottomLeft - inset, 0));
        case Kind::custom: return pathIn(rect);
    }
    return pathIn(r);
}

// ---- Fonts ----------------------------------------------------------------------------------------------

QString fontFamilyFor(const FontSpec& style) {
    switch (style.design) {
        case FontDesign::monospaced: return QStringLiteral("DejaVu Sans Mono");
        case FontDesign::serif: return QStringLiteral("Noto Serif");
        case FontDesign::system: break;
    }
    return style.monospacedDigits ? QStringLiteral("Noto Sans") : QStringLiteral("Inter");
}

QFont qfontFor(const FontSpec& style) {
    QFont font(fontFamilyFor(style));
    // Points are pixels at scale 1; the devices are 96 dpi.
    font.setPointSizeF(style.size * 72.0 / 96.0);
    font.setWeight(style.weight);
    font.setItalic(style.italic);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// ---- Display list ---------------------------------------------------------------------------------------

std::vector<const DisplayItem*> DisplayList::find(DisplayItem::Kind kind, const QString& text) const {
    std::vector<const DisplayItem*> found;
    for (const DisplayItem& item : items)
        if (item.kind == kind && item.text == text) found.push_back(&item);
    return found;
}

const DisplayItem* DisplayList::first(DisplayItem::Kind kind, const QString& text) const {
    for (const DisplayItem& item : items)
        if (item.kind == kind && item.text == text) return &item;
    return nullptr;
}

std::vector<const DisplayItem*> DisplayList::ofKind(DisplayItem::Kind kind) const {
    std::vector<const DisplayItem*> found;
    for (const DisplayItem& item : items)
        if (item.kind == kind) found.push_back(&item);
    return found;
}

QRectF DisplayList::tagged(const QString& tag) const {
    const DisplayItem* item = first(DisplayItem::Kind::tag, tag);
    return item ? item->rect : QRectF();
}

void Canvas::record(DisplayItem item) const {
    if (!list) return;
    item.rect = toRoot.mapRect(item.rect);
    item.opacity *= opacity;
    item.clip = clipInRoot;
    list->items.push_back(std::move(item));
}

// ---- Node basics ----------------------------------------------------------------------------------------

QSizeF Node::sizeFor(const ProposedSize& proposal) {
    for (const auto& [p, size] : memo_)
        if (p == proposal) return size;
    const QSizeF size = computeSize(proposal);
    memo_.emplace_back(proposal, size);
    return size;
}

QSizeF SpacerNode::computeSize(const ProposedSize& p) {
    const auto along = [&](const std::optional<qreal>& v) { return v ? std::max(*v, minLength_) : minLength_; };
    switch (axis_) {
        case Axis::horizontal: return {along(p.width), 0};
        case Axis::vertical: return {0, along(p.height)};
        case Axis::both: break;
    }
    return {along(p.width), along(p.height)};
}

namespace {

ProposedSize proposalOf(const QSizeF& size) { return {size.width(), size.height()}; }

class EmptyNode final : public Node {
  public:
    void paint(Canvas&) const override {}

  protected:
    QSizeF computeSize(const ProposedSize&) override { return {0, 0}; }
};

// ---- Stacks ---------------------------------------------------------------------------------------------

class StackNode final : public Node {
  public:
    enum class Axis { horizontal, vertical };
    StackNode(Axis axis, HAlign h, VAlign v, qreal spacing, Views children)
        : axis_(axis), h_(h), v_(v), spacing_(spacing) {
        for (View& child : children) {
            if (!child) continue;
            if (auto* spacer = dynamic_cast<SpacerNode*>(child.node()))
                spacer->setAxis(axis == Axis::horizontal ? SpacerNode::Axis::horizontal : SpacerNode::Axis::vertical);
            children_.push_back(child.shared());
        }
    }

    void place(const QRectF& frame) override {
        frame_ = frame;
        const std::vector<QSizeF> sizes = childSizes(proposalOf(frame.size()));
        qreal cursor = horizontal() ? frame.left() : frame.top();
        for (std::size_t i = 0; i < children_.size(); ++i) {
            const QSizeF& s = sizes[i];
            QRectF r;
            if (horizontal()) {
                qreal y = frame.top();
                if (v_ == VAlign::center) y += (frame.height() - s.height()) / 2;
                if (v_ == VAlign::bottom) y += frame.height() - s.height();
                r = QRectF(cursor, y, s.width(), s.height());
                cursor += s.width() + spacing_;
            } else {
                qreal x = frame.left();
                if (h_ == HAlign::center) x += (frame.width() - s.width()) / 2;
                if (h_ == HAlign::trailing) x += frame.width() - s.width();
                r = QRectF(x, cursor, s.width(), s.height());
                cursor += s.height() + spacing_;
            }
            children_[i]->place(r);
        }
    }

    void paint(Canvas& canvas) const override {
        for (const auto& child : children_) child->paint(canvas);
    }

  protected:
    QSizeF computeSize(const ProposedSize& p) override {
        const std::vector<QSizeF> sizes = childSizes(p);
        qreal along = 0, across = 0;
        for (const QSizeF& s : sizes) {
            along += horizontal() ? s.width() : s.height();
            across = std::max(across, horizontal() ? s.height() : s.width());
        }
        if (!sizes.empty()) along += spacing_ * static_cast<qreal>(sizes.size() - 1);
        return horizontal() ? QSizeF(along, across) : QSizeF(across, along);
    }

  private:
    bool horizontal() const { return axis_ == Axis::horizontal; }

    ProposedSize with(const ProposedSize& p, std::optional<qreal> along) const {
        return horizontal() ? ProposedSize{along, p.height} : ProposedSize{p.width, along};
    }
    qreal alongOf(const QSizeF& s) const { return horizontal() ? s.width() : s.height(); }

    std::vector<QSizeF> childSizes(const ProposedSize& p) const {
        const std::size_t n = children_.size();
        std::vector<QSizeF> sizes(n);
        const std::optional<qreal> offered = horizontal() ? p.width : p.height;
        if (!isFinite(offered)) {
            // Ideal (none) or largest (infinity) lengths: every child answers for itself.
            for (std::size_t i = 0; i < n; ++i) sizes[i] = children_[i]->sizeFor(with(p, offered));
            return sizes;
        }
        const qreal room = *offered - spacing_ * static_cast<qreal>(n > 0 ? n - 1 : 0);
        std::vector<qreal> mins(n), ideals(n), maxs(n);
        for (std::size_t i = 0; i < n; ++i) {
            mins[i] = alongOf(children_[i]->sizeFor(with(p, 0.0)));
            ideals[i] = std::max(mins[i], alongOf(children_[i]->sizeFor(with(p, std::nullopt))));
            maxs[i] = std::max(ideals[i], alongOf(children_[i]->sizeFor(with(p, kInfinity))));
        }
        std::vector<qreal> alloc = mins;
        qreal rest = room - std::accumulate(mins.begin(), mins.end(), 0.0);
        const auto share = [&](const std::vector<qreal>& targets) {
            std::vector<std::size_t> order;
            for (std::size_t i = 0; i < n; ++i)
                if (targets[i] > alloc[i]) order.push_back(i);
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return targets[a] - alloc[a] < targets[b] - alloc[b];
            });
            for (std::size_t k = 0; k < order.size() && rest > 0; ++k) {
                const std::size_t i = order[k];
                const qreal give = std::min(targets[i] - alloc[i], rest / static_cast<qreal>(order.size() - k));
                alloc[i] += give;
                rest -= give;
            }
        };
        if (rest > 0) share(ideals);
        if (rest > 0) share(maxs);
        for (std::size_t i = 0; i < n; ++i) sizes[i] = children_[i]->sizeFor(with(p, alloc[i]));
        return sizes;
    }

    Axis axis_;
    HAlign h_;
    VAlign v_;
    qreal spacing_;
    std::vector<std::shared_ptr<Node>> children_;
};

class ZStackNode final : public Node {
  public:
    ZStackNode(Alignment alignment, Views children) : alignment_(alignment) {
        for (View& child : children)
            if (child) children_.push_back(child.shared());
    }
    void place(const QRectF& frame) override {
        frame_ = frame;
        for (const auto& child : children_)
            child->place(alignedRect(child->sizeFor(proposalOf(frame.size())), frame, alignment_));
    }
    void paint(Canvas& canvas) const override {
        for (const auto& child : children_) child->paint(canvas);
    }
    // The layers' outlines together, as opaque as the most opaque of them.
    std::optional<Silhouette> silhouette() const override {
        std::optional<Silhouette> all;
        for (const auto& child : children_) {
            auto s = child->silhouette();
            if (!s) continue;
            if (!all) {
                all = s;
            } else {
                all->path = all->path.united(s->path);
                all->alpha = std::max(all->alpha, s->alpha);
            }
        }
        return all;
    }

  protected:
    QSizeF computeSize(const ProposedSize& p) override {
        QSizeF size(0, 0);
        for (const auto& child : children_) size = size.expandedTo(child->sizeFor(p));
        return size;
    }

  private:
    Alignment alignment_;
    std::vector<std::shared_ptr<Node>> children_;
};

// ---- Modifiers ------------------------------------------------------------------------------------------

class WrapperNode : public Node {
  public:
    explicit WrapperNode(std::shared_ptr<Node> child) : child_(std::move(child)) {}
    void place(const QRectF& frame) override {
        frame_ = frame;
        child_->place(frame);
    }
    void paint(Canvas& canvas) const override { child_->paint(canvas); }
    std::optional<Silhouette> silhouette() const override { return child_->silhouette(); }

  protected:
    QSizeF computeSize(const ProposedSize& p) override { return child_->sizeFor(p); }
    std::shared_ptr<Node> child_;
};

class PaddingNode final : public WrapperNode {
  public:
    PaddingNode(std::shared_ptr<Node> child, Insets insets) : WrapperNode(std::move(child)), insets_(insets) {}
    void place(const QRectF& frame) override {
        frame_ = frame;
        child_->place(frame.adjusted(insets_.leading, insets_.top, -insets_.trailing, -insets_.bottom));
    }

  protected:
    QSizeF computeSize(const ProposedSize& p) override {
        const qreal h = insets_.leading + insets_.trailing, v = insets_.top + insets_.bottom;
        ProposedSize inner;
        if (p.width) inner.width = std::max<qreal>(*p.width - h, 0);
        if (p.height) inner.height = std::max<qreal>(*p.height - v, 0);
        const QSizeF c = child_->sizeFor(inner);
        return {c.width() + h, c.height() + v};
    }

  private:
    Insets insets_;
};

class FixedFrameNode final : public WrapperNode {
  public:
    FixedFrameNode(std::shared_ptr<Node> child, std::optional<qreal> w, std::optional<qreal> h, Alignment a)
        : WrapperNode(std::move(child)), width_(w), height_(h), alignment_(a) {}
    void place(const QRectF& frame) override {
        frame_ = frame;
        child_->place(alignedRect(child_->sizeFor(childProposal(proposalOf(frame.size()))), frame, alignment_));
    }

  protected:
    ProposedSize childProposal(const ProposedSize& p) const {
        return {width_ ? width_ : p.width, height_ ? height_ : p.height};
    }
    QSizeF computeSize(const ProposedSize& p) override {
        const QSizeF c = child_->sizeFor(childProposal(p));
        return {width_ ? *width_ : c.width(), height_ ? *height_ : c.height()};
    }

  private:
    std::optional<qreal> width_, height_;
    Alignment alignment_;
};

class FlexFrameNode final : public WrapperNode {
  public:
    struct Bounds {
        std::optional<qreal> minW, maxW, minH, maxH;
    };
    FlexFrameNode(std::shared_ptr<Node> child, Bounds b, Alignment a)
        : WrapperNode(std::move(child)), b_(b), alignment_(a) {}
    void place(const QRectF& frame) override {
        frame_ = frame;
        child_->place(alignedRect(child_->sizeFor(childProposal(proposalOf(frame.size()))), frame, alignment_));
    }

  protected:
    static std::optional<qreal> clampProposal(std::optional<qreal> v, std::optional<qreal> lo, std::optional<qreal> hi) {
        if (!v) return v;
        qreal r = *v;
        if (hi) r = std::min(r, *hi);
        if (lo) r = std::max(r, *lo);
        return r;
    }
    ProposedSize childProposal(const ProposedSize& p) const {
        return {clampProposal(p.width, b_.minW, b_.maxW), clampProposal(p.height, b_.minH, b_.maxH)};
    }
    static qreal resolve(std::optional<qreal> offered, qreal child, std::optional<qreal> lo, std::optional<qreal> hi) {
        if (!lo && !hi) return child;
        if (offered) {
            const qreal low = lo ? *lo : child;
            const qreal high = std::max(low, hi ? *hi : child);
            return clampLength(*offered, low, high);
        }
        return clampLength(child, lo ? *lo : -kInfinity, hi ? std::max(*hi, lo ? *lo : -kInfinity) : kInfinity);
    }
    QSizeF computeSize(const ProposedSize& p) override {
        const QSizeF c = child_->sizeFor(childProposal(p));
        return {resolve(p.width, c.width(), b_.minW, b_.maxW), resolve(p.height, c.height(), b_.minH, b_.maxH)};
    }

  private:
    Bounds b_;
    Alignment alignment_;
};

class DecorationNode final : public WrapperNode {
  public:
    DecorationNode(std::shared_ptr<Node> child, std::shared_ptr<Node> decoration, Alignment a, bool behind)
        : WrapperNode(std::move(child)), decoration_(std::move(decoration)), alignment_(a), behind_(behind) {}
    void place(const QRectF& frame) override {
        frame_ = frame;
        child_->place(frame);
        decoration_->place(alignedRect(decoration_->sizeFor(proposalOf(frame.size())), frame, alignment_));
    }
    void paint(Canvas& canvas) const override {
        if (behind_) decoration_->paint(canvas);
        child_->paint(canvas);
        if (!behind_) decoration_->paint(canvas);
    }
    std::optional<Silhouette> silhouette() const override {
        if (behind_)
            if (auto s = decoration_->silhouette()) return s;
        return child_->silhouette();
    }

  private:
    std::shared_ptr<Node> decoration_;
    Alignment alignment_;
    bool behind_;
};

class ClipNode final : public WrapperNode {
  public:
    ClipNode(std::shared_ptr<Node> child, Shape shape) : WrapperNode(std::move(child)), shape_(std::move(shape)) {}
    void paint(Canvas& canvas) const override {
        const QPainterPath path = shape_.pathIn(frame_);
        canvas.painter.save();
        // The raster engine rasterises a clip with the hints in force when it is set: with antialiasing
        // the edge keeps partial coverage (and nested clips multiply theirs).
        canvas.painter.setRenderHint(QPainter::Antialiasing);
        canvas.painter.setClipPath(path, Qt::IntersectClip);
        const QRectF saved = canvas.clipInRoot;
        const QRectF mine = canvas.toRoot.mapRect(path.boundingRect());
        canvas.clipInRoot = saved.isNull() ? mine : saved.intersected(mine);
        child_->paint(canvas);
        canvas.clipInRoot = saved;
        canvas.painter.restore();
    }
    std::optional<Silhouette> silhouette() const override { return Silhouette{shape_.pathIn(frame_), 1}; }

  private:
    Shape shape_;
};

class ShadowNode final : public WrapperNode {
  public:
    ShadowNode(std::shared_ptr<Node> child, QColor color, qreal radius, qreal x, qreal y)
        : WrapperNode(std::move(child)), color_(color), radius_(radius), x_(x), y_(y) {}
    void paint(Canvas& canvas) const override {
        std::optional<Silhouette> s = child_->silhouette();
        if (!s) {
            // No outline known: the view's own drawn coverage is the outline (rendered once into a layer).
            s = Silhouette{};
            QPainterPath p;
            p.addRect(frame_);
            s->path = p;
            s->alpha = 1;
        }
        paintShadow(canvas, *s, color_, radius_, x_, y_);
        child_->paint(canvas);
    }

  private:
    QColor color_;
    qreal radius_, x_, y_;
};

class OpacityNode final : public WrapperNode {
  public:
    OpacityNode(std::shared_ptr<Node> child, qreal opacity) : WrapperNode(std::move(child)), opacity_(opacity) {}
    void paint(Canvas& canvas) const override {
        if (opacity_ <= 0) return;
        canvas.painter.save();
        canvas.painter.setOpacity(canvas.painter.opacity() * opacity_);
        const qreal saved = canvas.opacity;
        canvas.opacity *= opacity_;
        child_->paint(canvas);
        canvas.opacity = saved;
        canvas.painter.restore();
    }
    std::optional<Silhouette> silhouette() const override {
        auto s = child_->silhouette();
        if (s) s->alpha *= opacity_;
        return s;
    }

  private:
    qreal opacity_;
};

class TransformNode final : public WrapperNode {
  public:
    TransformNode(std::shared_ptr<Node> child, qreal dx, qreal dy, qreal scale, QPointF anchorUnit)
        : WrapperNode(std::move(child)), dx_(dx), dy_(dy), scale_(scale), anchor_(anchorUnit) {}
    QTransform transform() const {
        QTransform t;
        t.translate(dx_, dy_);
        if (scale_ != 1) {
            const QPointF a(frame_.left() + anchor_.x() * frame_.width(), frame_.top() + anchor_.y() * frame_.height());
            t.translate(a.x(), a.y());
            t.scale(scale_, scale_);
            t.translate(-a.x(), -a.y());
        }
        return t;
    }
    void paint(Canvas& canvas) const override {
        const QTransform t = transform();
        canvas.painter.save();
        canvas.painter.setTransform(t, true);
        const QTransform saved = canvas.toRoot;
        canvas.toRoot = t * canvas.toRoot;
        child_->paint(canvas);
        canvas.toRoot = saved;
        canvas.painter.restore();
    }
    std::optional<Silhouette> silhouette() const override {
        auto s = child_->silhouette();
        if (s) s->path = transform().map(s->path);
        return s;
    }

  private:
    qreal dx_, dy_, scale_;
    QPointF anchor_;
};

class TagNode final : public WrapperNode {
  public:
    TagNode(std::shared_ptr<Node> child, QString tag) : WrapperNode(std::move(child)), tag_(std::move(tag)) {}
    void paint(Canvas& canvas) const override {
        if (canvas.recording()) {
            DisplayItem item;
            item.kind = DisplayItem::Kind::tag;
            item.rect = frame_;
            item.text = tag_;
            canvas.record(item);
        }
        child_->paint(canvas);
    }

  private:
    QString tag_;
};

// ---- Leaves ---------------------------------------------------------------------------------------------

class ShapeNode final : public Node {
  public:
    ShapeNode(Shape shape, Fill fill) : shape_(std::move(shape)), fill_(std::move(fill)) {}
    ShapeNode(Shape shape, QColor stroke, qreal width)
        : shape_(std::move(shape)), fill_(stroke), stroke_(true), lineWidth_(width) {}

    void paint(Canvas& canvas) const override {
        if (frame_.isEmpty()) return;
        QPainter& p = canvas.painter;
        const QColor* solid = std::get_if<QColor>(&fill_);
        if (stroke_) {
            if (!solid || solid->alpha() == 0 || lineWidth_ <= 0) return;
            const QPainterPath path = shape_.insetPathIn(frame_, lineWidth_ / 2);
            p.strokePath(path, QPen(*solid, lineWidth_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        } else {
            if (solid && solid->alpha() == 0) return;
            p.fillPath(shape_.pathIn(frame_), brushFor(fill_, frame_));
        }
        if (canvas.recording()) {
            DisplayItem item;
            item.kind = stroke_ ? DisplayItem::Kind::stroke : DisplayItem::Kind::fill;
            item.rect = frame_;
            item.color = solid ? *solid : QColor();
            item.lineWidth = lineWidth_;
            canvas.record(item);
        }
    }
    std::optional<Silhouette> silhouette() const override {
        if (stroke_) return std::nullopt;
        const QColor* solid = std::get_if<QColor>(&fill_);
        return Silhouette{shape_.pathIn(frame_), solid ? solid->alphaF() : 1.0};
    }

  protected:
    QSizeF computeSize(const ProposedSize& p) override { return {p.width.value_or(10), p.height.value_or(10)}; }

  private:
    Shape shape_;
    Fill fill_;
    bool stroke_ = false;
    qreal lineWidth_ = 0;
};

// One text laid out for one width: the lines placed from the top left.
struct TextLayoutData {
    std::shared_ptr<QTextLayout> layout;
    QString shown;
    QSizeF size;
    int lines = 0;
};

using TextKey = std::tuple<QString, qreal, int, int, bool, bool, qreal, qreal, int, int, qint64>;

LruCache<TextKey, std::shared_ptr<TextLayoutData>>& textCache() {
    static thread_local LruCache<TextKey, std::shared_ptr<TextLayoutData>> cache(1024);
    return cache;
}

bool literalCharactersMatter(const QString& text) {
    if (text.contains(QLatin1String("->"))) return true;
    for (qsizetype i = 1; i + 1 < text.size(); ++i)
        if ((text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X')) && text[i - 1].isDigit() && text[i + 1].isDigit()) return true;
    return false;
}

std::shared_ptr<TextLayoutData> layoutText(const QString& text, const TextStyle& style, std::optional<qreal> width) {
    const bool wraps = isFinite(width);
    const TextKey key{text,
                      style.font.size,
                      static_cast<int>(style.font.weight),
                      static_cast<int>(style.font.design),
                      style.font.monospacedDigits,
                      style.font.italic,
                      style.lineSpacing,
                      style.tracking,
                      style.lineLimit.value_or(0),
                      static_cast<int>(style.multilineAlignment),
                      wraps ? static_cast<qint64>(std::llround(*width * 64)) : -1};
    if (auto* hit = textCache().find(key)) return *hit;

    QFont font = qfontFor(style.font);
    // Inter's contextual alternates draw an "x" between digits as "×" and "->" as an arrow: a text that
    // holds either is set without them, so it shows the characters it is made of.
    if (style.font.design == FontDesign::system && literalCharactersMatter(text))
        font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::PreferNoShaping));
    if (style.tracking != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, style.tracking);
    const QFontMetricsF metrics(font, &measuringDevice());
    const qreal limitWidth = wraps ? std::max<qreal>(*width, 0) : kInfinity;

    const auto build = [&](const QString& content, int maxLines) {
        auto data = std::make_shared<TextLayoutData>();
        QString shown = content;
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        auto layout = std::make_shared<QTextLayout>(shown, font, const_cast<QImage*>(&measuringDevice()));
        QTextOption option;
        option.setWrapMode(wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        option.setUseDesignMetrics(true);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        qreal y = 0, widest = 0;
        int count = 0;
        bool truncated = false;
        while (true) {
            QTextLine line = layout->createLine();
            if (!line.isValid()) break;
            if (maxLines > 0 && count == maxLines) {
                truncated = true;
                break;
            }
            line.setLineWidth(wraps ? limitWidth : 1e7);
            line.setPosition(QPointF(0, y));
            y += line.height() + style.lineSpacing;
            widest = std::max(widest, line.naturalTextWidth());
            ++count;
        }
        layout->endLayout();
        data->layout = layout;
        data->shown = content;
        data->lines = count;
        data->size = QSizeF(widest, count > 0 ? y - style.lineSpacing : 0);
        return std::make_pair(data, truncated);
    };

    const int maxLines = style.lineLimit.value_or(0);
    auto [data, truncated] = build(text, maxLines);
    if (maxLines > 0 && wraps && (truncated || data->size.width() > limitWidth + 0.01)) {
        // Keep the lines that fit and end the last one in an ellipsis.
        QString kept;
        int lastStart = 0;
        for (int i = 0; i < std::min(maxLines, data->layout->lineCount()); ++i) lastStart = data->layout->lineAt(i).textStart();
        kept = text.left(lastStart);
        QString rest = text.mid(lastStart);
        rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
        kept += metrics.elidedText(rest, Qt::ElideRight, limitWidth);
        data = build(kept, maxLines).first;
    }
    // Lines of a multi-line text are aligned within the widest line.
    if (style.multilineAlignment != HAlign::leading && data->lines > 1) {
        for (int i = 0; i < data->layout->lineCount(); ++i) {
            QTextLine line = data->layout->lineAt(i);
            const qreal free = data->size.width() - line.naturalTextWidth();
            line.setPosition(QPointF(style.multilineAlignment == HAlign::center ? free / 2 : free, line.position().y()));
        }
    }
    textCache().insert(key, data);
    return data;
}

class TextNode final : public Node {
  public:
    TextNode(QString text, TextStyle style) : text_(std::move(text)), style_(std::move(style)) {}
    void place(const QRectF& frame) override {
        frame_ = frame;
        placedWidth_ = frame.width();
    }
    void paint(Canvas& canvas) const override {
        if (text_.isEmpty()) return;
        // Laid out again for the width it was given (cached): the same breaks as when it was measured.
        const auto data = layoutText(text_, style_, layoutWidth());
        QPainter& p = canvas.painter;
        p.setPen(style_.color);
        data->layout->draw(&p, frame_.topLeft());
        if (canvas.recording()) {
            DisplayItem item;
            item.kind = DisplayItem::Kind::text;
            item.rect = QRectF(frame_.topLeft(), data->size);
            item.color = style_.color;
            item.text = data->shown;
            item.font = style_.font;
            item.fontFamily = fontFamilyFor(style_.font);
            item.lineCount = data->lines;
            canvas.record(item);
        }
    }

  protected:
    QSizeF computeSize(const ProposedSize& p) override {
        if (text_.isEmpty()) return {0, 0};
        const auto data = layoutText(text_, style_, p.width);
        return data->size;
    }

  private:
    std::optional<qreal> layoutWidth() const {
        // The natural width fits on one line again; a wrapped text re-wraps within the width it took.
        const auto natural = layoutText(text_, style_, std::nullopt);
        if (placedWidth_ + 0.01 >= natural->size.width()) return std::nullopt;
        return placedWidth_ + 0.01;
    }
    QString text_;
    TextStyle style_;
    qreal placedWidth_ = 0;
};

class ImageNode final : public Node {
  public:
    ImageNode(QImage image, ContentMode mode) : image_(std::move(image)), mode_(mode) {}
    void paint(Canvas& canvas) const override {
        if (image_.isNull() || frame_.isEmpty()) return;
        drawImageInto(canvas, image_, frame_);
        if (canvas.recording()) {
            DisplayItem item;
            item.kind = DisplayItem::Kind::image;
            item.rect = frame_;
            item.imageSize = image_.size();
            canvas.record(item);
        }
    }
    std::optional<Silhouette> silhouette() const override {
        QPainterPath path;
        path.addRect(frame_);
        return Silhouette{path, 1};
    }

  protected:
    QSizeF computeSize(const ProposedSize& p) override {
        const std::optional<qreal> w = isFinite(p.width) ? p.width : std::nullopt;
        const std::optional<qreal> h = isFinite(p.height) ? p.height : std::nullopt;
        if (image_.isNull()) return {w.value_or(0), h.value_or(0)};
        const QSizeF natural = image_.size();
        const qreal aspect = natural.width() / std::max<qreal>(natural.height(), 1);
        if (mode_ == ContentMode::stretch) return {w.value_or(natural.width()), h.value_or(natural.height())};
        if (!w && !h) return natural;
        if (w && !h) return {*w, *w / aspect};
        if (h && !w) return {*h * aspect, *h};
        const bool widthBound = (*w / aspect <= *h) == (mode_ == ContentMode::fit);
        return widthBound ? QSizeF(*w, *w / aspect) : QSizeF(*h * aspect, *h);
    }

  private:
    QImage image_;
    ContentMode mode_;
};

class SymbolNode final : public Node {
  public:
    SymbolNode(QString name, qreal size, QColor color) : name_(std::move(name)), size_(size), color_(color) {}
    void paint(Canvas& canvas) const override {
        ui::paintSymbol(canvas.painter, frame_, name_, color_);
        if (canvas.recording()) {
            DisplayItem item;
            item.kind = DisplayItem::Kind::symbol;
            item.rect = frame_;
            item.text = name_;
            item.color = color_;
            canvas.record(item);
        }
    }

  protected:
    QSizeF computeSize(const ProposedSize&) override { return {size_, size_}; }

  private:
    QString name_;
    qreal size_;
    QColor color_;
};

class MarkNode final : public Node {
  public:
    MarkNode(qreal size, QColor color) : size_(size), color_(color) {}
    void paint(Canvas& canvas) const override {
        canvas.painter.save();
        canvas.painter.setRenderHint(QPainter::Antialiasing);
        ui::paintApertureMarkCentred(canvas.painter, frame_, size_, color_);
        canvas.painter.restore();
        if (canvas.recording()) {
            DisplayItem item;
            item.kind = DisplayItem::Kind::mark;
            item.rect = frame_;
            item.color = color_;
            canvas.record(item);
        }
    }

  protected:
    QSizeF computeSize(const ProposedSize&) override { return {size_, size_}; }

  private:
    qreal size_;
    QColor color_;
};

class GeometryNode final : public Node {
  public:
    explicit GeometryNode(std::function<View(const QSizeF&)> content) : content_(std::move(content)) {}
    void place(const QRectF& frame) override {
        frame_ = frame;
        built_ = content_ ? content_(frame.size()) : View();
        if (!built_) return;
        const QSizeF size = built_.node()->sizeFor(proposalOf(frame.size()));
        built_.node()->place(QRectF(frame.topLeft(), size));
    }
    void paint(Canvas& canvas) const override {
        if (built_) built_.node()->paint(canvas);
    }

  protected:
    QSizeF computeSize(const ProposedSize& p) override { return {p.width.value_or(0), p.height.value_or(0)}; }

  private:
    std::function<View(const QSizeF&)> content_;
    View built_;
};

class CustomNode final : public Node {
  public:
    explicit CustomNode(std::function<void(QPainter&, const QRectF&)> paint) : paint_(std::move(paint)) {}
    void paint(Canvas& canvas) const override {
        if (!paint_) return;
        canvas.painter.save();
        paint_(canvas.painter, frame_);
        canvas.painter.restore();
    }

  protected:
    QSizeF computeSize(const ProposedSize& p) override { return {p.width.value_or(0), p.height.value_or(0)}; }

  private:
    std::function<void(QPainter&, const QRectF&)> paint_;
};

template <typename T, typename... Args>
View make(Args&&... args) {
    return View(std::make_shared<T>(std::forward<Args>(args)...));
}

std::shared_ptr<Node> orEmpty(const View& v) { return v ? v.shared() : std::make_shared<EmptyNode>(); }

}  // namespace

// ---- View modifiers -------------------------------------------------------------------------------------

View View::padding(Insets insets) const { return make<PaddingNode>(orEmpty(*this), insets); }

View View::frame(std::optional<qreal> width, std::optional<qreal> height, Alignment alignment) const {
    return make<FixedFrameNode>(orEmpty(*this), width, height, alignment);
}

View View::flexFrame(std::optional<qreal> minWidth, std::optional<qreal> maxWidth, std::optional<qreal> minHeight,
                     std::optional<qreal> maxHeight, Alignment alignment) const {
    return make<FlexFrameNode>(orEmpty(*this), FlexFrameNode::Bounds{minWidth, maxWidth, minHeight, maxHeight},
                               alignment);
}

View View::background(const View& decoration, Alignment alignment) const {
    if (!decoration) return *this;
    return make<DecorationNode>(orEmpty(*this), decoration.shared(), alignment, true);
}

View View::overlay(const View& decoration, Alignment alignment) const {
    if (!decoration) return *this;
    return make<DecorationNode>(orEmpty(*this), decoration.shared(), alignment, false);
}

View View::background(const Shape& shape, const Fill& fill) const { return background(ShapeView(shape, fill)); }

View View::border(const Shape& shape, const QColor& color, qreal width) const {
    return overlay(StrokeBorder(shape, color, width));
}

View View::clipShape(const Shape& shape) const { return make<ClipNode>(orEmpty(*this), shape); }

View View::shadow(const QColor& color, qreal radius, qreal x, qreal y) const {
    return make<ShadowNode>(orEmpty(*this), color, radius, x, y);
}

View View::opacity(qreal opacity) const { return make<OpacityNode>(orEmpty(*this), opacity); }

View View::offset(qreal x, qreal y) const { return make<TransformNode>(orEmpty(*this), x, y, 1.0, QPointF(0.5, 0.5)); }

View View::scaleEffect(qreal scale, QPointF anchorUnit) const {
    return make<TransformNode>(orEmpty(*this), 0.0, 0.0, scale, anchorUnit);
}

View View::tag(const QString& tag) const { return make<TagNode>(orEmpty(*this), tag); }

// ---- Builders -------------------------------------------------------------------------------------------

View VStack(HAlign alignment, qreal spacing, Views children) {
    return make<StackNode>(StackNode::Axis::vertical, alignment, VAlign::center, spacing, std::move(children));
}

View HStack(VAlign alignment, qreal spacing, Views children) {
    return make<StackNode>(StackNode::Axis::horizontal, HAlign::center, alignment, spacing, std::move(children));
}

View ZStack(Alignment alignment, Views children) { return make<ZStackNode>(alignment, std::move(children)); }

View Spacer(qreal minLength) { return make<SpacerNode>(minLength); }

View Empty() { return View(); }

View ShapeView(const Shape& shape, const Fill& fill) { return make<ShapeNode>(shape, fill); }

View StrokeBorder(const Shape& shape, const QColor& color, qreal width) { return make<ShapeNode>(shape, color, width); }

View ColorFill(const QColor& color) { return ShapeView(Shape::rectangle(), color); }

View Text(const QString& text, const TextStyle& style) { return make<TextNode>(text, style); }

View Text(const QString& text, const FontSpec& font, const QColor& color) {
    TextStyle style;
    style.font = font;
    style.color = color;
    return Text(text, style);
}

View ImageView(const QImage& image, ContentMode mode) { return make<ImageNode>(image, mode); }

View Symbol(const QString& name, qreal size, const QColor& color) { return make<SymbolNode>(name, size, color); }

View ApertureMark(qreal size, const QColor& color) { return make<MarkNode>(size, color); }

View GeometryReader(std::function<View(const QSizeF&)> content) { return make<GeometryNode>(std::move(content)); }

View Custom(std::function<void(QPainter&, const QRectF&)> paint) { return make<CustomNode>(std::move(paint)); }

// ---- Rendering ------------------------------------------------------------------------------------------

QSizeF measureView(const View& view, ProposedSize proposal) {
    if (!view) return {0, 0};
    return view.node()->sizeFor(proposal);
}

void paintView(const View& view, QPainter& painter, const QRectF& bounds, qreal scale, DisplayList* displayList) {
    if (!view) return;
    const View root = view.frame(bounds.width(), bounds.height());
    root.node()->sizeFor({bounds.width(), bounds.height()});
    root.node()->place(bounds);
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    Canvas canvas(painter, scale, displayList);
    root.node()->paint(canvas);
    painter.restore();
}

QImage renderView(const View& view, const QSizeF& size, qreal scale, DisplayList* displayList) {
    const qreal w = size.width() * scale, h = size.height() * scale;
    // The same bound as every decoder of ours: no picture of more than 100 megapixels.
    if (!std::isfinite(w) || !std::isfinite(h) || !imageSizeAllowed(static_cast<std::int64_t>(std::max<qreal>(w, 1)),
                                                                     static_cast<std::int64_t>(std::max<qreal>(h, 1))))
        return {};
    QImage image(std::max(1, static_cast<int>(w)), std::max(1, static_cast<int>(h)), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    paintView(view, painter, QRectF(QPointF(0, 0), size), scale, displayList);
    painter.end();
    return image;
}

// ---- Drawing helpers ------------------------------------------------------------------------------------

QBrush brushFor(const Fill& fill, const QRectF& frame) {
    if (const auto* c = std::get_if<QColor>(&fill)) return QBrush(*c);
    const auto unit = [&](QPointF u) { return QPointF(frame.left() + u.x() * frame.width(), frame.top() + u.y() * frame.height()); };
    if (const auto* g = std::get_if<LinearGradient>(&fill)) {
        QLinearGradient gradient(unit(g->startUnit), unit(g->endUnit));
        for (const GradientStop& s : g->stops) gradient.setColorAt(s.location, s.color);
        return QBrush(gradient);
    }
    const auto& r = std::get<RadialGradient>(fill);
    const QPointF c = unit(r.centerUnit);
    // Qt's extended radial gradient runs from the focal circle (the start radius) to the outer circle.
    QRadialGradient gradient(c, r.endRadius, c, r.startRadius);
    for (const GradientStop& s : r.stops) gradient.setColorAt(s.location, s.color);
    return QBrush(gradient);
}

namespace {

using ScaledKey = std::tuple<qint64, int, int>;
LruCache<ScaledKey, QImage>& scaledCache() {
    // Bounded in bytes as well: while the camera moves, every frame asks for new sizes, and 48 pictures of
    // a window's size would hold hundreds of megabytes per drawing thread.
    static thread_local LruCache<ScaledKey, QImage> cache(
        48, std::size_t{32} << 20, [](const QImage& image) { return static_cast<std::size_t>(image.sizeInBytes()); });
    return cache;
}

}  // namespace

QImage scaledForDevice(const QImage& image, const QSize& pixels) {
    if (image.isNull() || pixels.isEmpty()) return image;
    if (pixels == image.size()) return image;
    const ScaledKey key{image.cacheKey(), pixels.width(), pixels.height()};
    if (QImage* hit = scaledCache().find(key)) return *hit;
    QImage scaled = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.format() != QImage::Format_ARGB32_Premultiplied)
        scaled = scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return scaledCache().insert(key, scaled);
}

void drawImageInto(Canvas& canvas, const QImage& image, const QRectF& target) {
    QPainter& p = canvas.painter;
    const QTransform& world = p.worldTransform();
    const bool axisAligned = world.type() <= QTransform::TxScale;
    QImage source = image;
    if (axisAligned) {
        const QRectF device = world.mapRect(target);
        const QSize pixels(std::max(1, static_cast<int>(std::lround(device.width()))),
                           std::max(1, static_cast<int>(std::lround(device.height()))));
        // Only shrinking needs area averaging; enlarging is left to the painter's bilinear filter.
        if (pixels.width() < image.width() || pixels.height() < image.height()) source = scaledForDevice(image, pixels);
    }
    // Under a clip the picture is drawn like anything else: the raster engine clips with partial coverage
    // on the edge (the clip is rasterised with antialiasing), also where clips nest. Filling the outline of
    // QPainter::clipPath() instead looked the same for one clip but not for two: that path is the clips'
    // intersection as a polygon, its curves flattened into visible steps once scaled to the device.
    p.drawImage(target, source);
}

// ---- Shadows --------------------------------------------------------------------------------------------

namespace {

// Three box blurs whose variances add up to sigma² approximate the Gaussian.
std::array<int, 3> boxRadii(qreal sigma) {
    const qreal ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const qreal mIdeal = (12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
    const int m = static_cast<int>(std::lround(mIdeal));
    std::array<int, 3> radii{};
    for (int i = 0; i < 3; ++i) radii[i] = ((i < m ? wl : wu) - 1) / 2;
    return radii;
}

void boxPass(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, int w, int h, int r, bool horizontal) {
    if (r <= 0) {
        out = in;
        return;
    }
    const int len = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    const int step = horizontal ? 1 : w;
    const int lineStep = horizontal ? w : 1;
    const qreal scale = 1.0 / (2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        const std::uint8_t* src = in.data() + static_cast<std::ptrdiff_t>(l) * lineStep;
        std::uint8_t* dst = out.data() + static_cast<std::ptrdiff_t>(l) * lineStep;
        int sum = 0;
        for (int i = 0; i <= std::min(r, len - 1); ++i) sum += src[i * step];
        for (int i = 0; i < len; ++i) {
            dst[i * step] = static_cast<std::uint8_t>(std::min(255.0, sum * scale + 0.5));
            const int add = i + r + 1, drop = i - r;
            if (add < len) sum += src[add * step];
            if (drop >= 0) sum -= src[drop * step];
        }
    }
}

struct ShadowMask {
    QImage image;  // premultiplied black with the blurred coverage as alpha
    QRectF rect;   // where it goes, in the silhouette's coordinates before the offset
};

using ShadowKey = std::tuple<QByteArray, qint64, qint64, qint64>;

LruCache<ShadowKey, ShadowMask>& shadowCache() {
    static thread_local LruCache<ShadowKey, ShadowMask> cache(64);
    return cache;
}

QByteArray pathSignature(const QPainterPath& path, const QPointF& origin) {
    QByteArray bytes;
    bytes.reserve(path.elementCount() * 20);
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const qint32 v[3] = {static_cast<qint32>(e.type), static_cast<qint32>(std::lround((e.x - origin.x()) * 256)),
                             static_cast<qint32>(std::lround((e.y - origin.y()) * 256))};
        bytes.append(reinterpret_cast<const char*>(v), sizeof v);
    }
    return bytes;
}

}  // namespace

void blurAlpha(QImage& image, qreal sigma) {
    if (image.isNull() || sigma <= 0) return;
    const int w = image.width(), h = image.height();
    std::vector<std::uint8_t> a(static_cast<std::size_t>(w) * h), b(a.size());
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) a[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(qAlpha(line[x]));
    }
    for (int r : boxRadii(sigma)) {
        boxPass(a, b, w, h, r, true);
        boxPass(b, a, w, h, r, false);
    }
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = qRgba(0, 0, 0, a[static_cast<std::size_t>(y) * w + x]);
    }
}

void paintShadow(Canvas& canvas, const Silhouette& silhouette, const QColor& color, qreal radius, qreal dx, qreal dy) {
    QPainter& p = canvas.painter;
    const QRectF bounds = silhouette.path.boundingRect();
    if (bounds.isEmpty() || color.alpha() == 0 || silhouette.alpha <= 0) return;
    const QTransform& world = p.worldTransform();
    const qreal deviceScale = std::max<qreal>(std::sqrt(std::abs(world.determinant())), 1e-3);
    const qreal sigma = std::max<qreal>(radius, 0);
    // Blur at a resolution where the blur spans a few pixels: a wide shadow costs no more than a narrow one.
    const qreal sigmaDevice = sigma * deviceScale;
    const qreal reduce = std::max<qreal>(1.0, std::floor(sigmaDevice / 3.0));
    const qreal resolution = deviceScale / reduce;  // mask pixels per point

    const ShadowKey key{pathSignature(silhouette.path, bounds.topLeft()), std::llround(sigma * 256),
                        std::llround(resolution * 1024), 0};
    ShadowMask* mask = shadowCache().find(key);
    if (!mask) {
        const qreal margin = std::ceil(3 * sigma + 1);
        const QRectF area(-margin, -margin, bounds.width() + 2 * margin, bounds.height() + 2 * margin);
        const QSize pixels(std::max(1, static_cast<int>(std::ceil(area.width() * resolution))),
                           std::max(1, static_cast<int>(std::ceil(area.height() * resolution))));
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter mp(&image);
            mp.setRenderHint(QPainter::Antialiasing);
            mp.scale(resolution, resolution);
            mp.translate(-area.left() - bounds.left(), -area.top() - bounds.top());
            mp.fillPath(silhouette.path, Qt::black);
        }
        blurAlpha(image, sigma * resolution);
        mask = &shadowCache().insert(key, ShadowMask{image, QRectF(area.left(), area.top(),
                                                                   pixels.width() / resolution,
                                                                   pixels.height() / resolution)});
    }
    QImage tinted = mask->image;
    if (color.red() != 0 || color.green() != 0 || color.blue() != 0) {
        tinted = mask->image.copy();
        QPainter tp(&tinted);
        tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tp.fillRect(tinted.rect(), QColor(color.red(), color.green(), color.blue()));
    }
    const QRectF target = mask->rect.translated(bounds.left() + dx, bounds.top() + dy);
    p.save();
    p.setOpacity(p.opacity() * color.alphaF() * silhouette.alpha);
    p.drawImage(target, tinted);
    p.restore();
    if (canvas.recording()) {
        DisplayItem item;
        item.kind = DisplayItem::Kind::shadow;
        item.rect = bounds.translated(dx, dy);
        item.color = color;
        item.lineWidth = radius;
        item.opacity = silhouette.alpha;
        canvas.record(item);
    }
}

void clearKitCaches() {
    textCache().clear();
    scaledCache().clear();
    shadowCache().clear();
}

}  // namespace tavorin::showcase
