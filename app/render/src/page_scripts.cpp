#include "page_scripts.hpp"

#include <algorithm>
#include <cmath>

#include <QFile>

#include <fmt/format.h>

namespace velmorant::render::scripts {

const QString& pageHeight() {
  static const QString text = QStringLiteral(R"js((function () {
  var root = document.documentElement, body = document.body;
  if (!root || !body || document.compatMode !== 'CSS1Compat') return;
  [root, body].forEach(function (e) {
    e.style.setProperty('height', 'auto', 'important');
    e.style.setProperty('min-height', '0', 'important');
    e.style.setProperty('max-height', 'none', 'important');
    e.style.setProperty('overflow', 'visible', 'important');
  });
  var last = -1;
  function report() {
    var b = body.getBoundingClientRect();
    var bottom = b.top + window.scrollY + body.scrollHeight + (parseFloat(getComputedStyle(body).marginBottom) || 0);
    var h = Math.ceil(Math.max(root.getBoundingClientRect().height, bottom));
    if (h === last) return;
    last = h;
    window.webkit.messageHandlers.vlPageHeight.postMessage(h);
  }
  var o = new ResizeObserver(report);
  o.observe(root);
  o.observe(body);
  document.addEventListener('load', report, true);
  report();
})())js");
  return text;
}

const QString& heightBridge() {
  // The channel connects asynchronously: what is posted before it is up is held, and only the
  // latest of each kind is sent (each post is the whole height, or the offset now).
  static const QString text = QStringLiteral(R"js((function () {
  var target = null, held = {};
  function send(name, args) { target[name].apply(target, args.concat([String(window.location.href)])); }
  function poster(name) {
    return function () {
      var args = Array.prototype.slice.call(arguments);
      if (target) send(name, args); else held[name] = args;
    };
  }
  window.webkit = { messageHandlers: { vlPageHeight: { postMessage: poster('postMessage') },
                                       vlPageScroll: { postMessage: poster('postScroll') },
                                       vlPagePainted: { postMessage: poster('postPainted') } } };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    target = channel.objects.vlPageHeight;
    for (var name in held) send(name, held[name]);
    held = {};
  });
})())js");
  return text;
}

const QString& scrollReport() {
  // The owner's scrolls come through vlScrollTo with their number; an offset the page reaches on its
  // own is posted with the number of the owner's last scroll, so that the owner can tell a report
  // its own later scroll has overtaken.
  static const QString text = QStringLiteral(R"js((function () {
  var own = 0, asked = 0;
  window.vlScrollTo = function (y, n) {
    window.scrollTo(0, y);
    own = window.scrollY;
    asked = n;
  };
  window.addEventListener('scroll', function () {
    var y = window.scrollY;
    if (Math.abs(y - own) < 0.5) return;
    own = y;
    window.webkit.messageHandlers.vlPageScroll.postMessage(y, asked);
  });
})())js");
  return text;
}

const QString& paintReport() {
  // A frame is drawn after the second animation frame once the page is in view (none is while it
  // is hidden).
  static const QString text = QStringLiteral(R"js((function () {
  function painted() {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { window.webkit.messageHandlers.vlPagePainted.postMessage(); });
    });
  }
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') painted();
  });
  if (document.visibilityState === 'visible') painted();
})())js");
  return text;
}

const QString& retry() {
  static const QString text = QStringLiteral(R"js((function () {
  var n = 0, stamp = Date.now();
  document.querySelectorAll('img[src^="vl-cid:"]').forEach(function (i) {
    if (i.naturalWidth === 0) {
      i.setAttribute('src', i.getAttribute('src').split('?vl-retry-')[0] + '?vl-retry-' + stamp);
      n++;
    }
  });
  return n;
})())js");
  return text;
}

const QString& release() {
  static const QString text = QStringLiteral(R"js((function () {
  var doc = [document.documentElement, document.body];
  for (var i = 0; i < doc.length; i++) {
    if (!doc[i]) continue;
    doc[i].style.setProperty('height', 'auto', 'important');
    doc[i].style.setProperty('max-height', 'none', 'important');
    doc[i].style.setProperty('overflow', 'visible', 'important');
  }
  var released = 0;
  var all = document.body ? document.body.querySelectorAll('*') : [];
  // Innermost first: releasing a box can make the box around it overflow.
  for (var j = all.length - 1; j >= 0; j--) {
    var e = all[j];
    if (e.clientHeight <= 2 || e.scrollHeight <= e.clientHeight + 1 || e.tagName === 'IMG') continue;
    if (getComputedStyle(e).overflowY === 'visible') continue;
    e.style.setProperty('height', 'auto', 'important');
    e.style.setProperty('max-height', 'none', 'important');
    released++;
  }
  return released;
})())js");
  return text;
}

QString textSize(double scale) {
  // std::round takes halves away from zero.
  const long long percent = std::llround(scale * 100);
  return QStringLiteral(
             "document.documentElement.style.setProperty('-webkit-text-size-adjust', '%1%', "
             "'important')")
      .arg(percent);
}

QString scheme(bool dark) {
  return dark ? QStringLiteral("document.documentElement.setAttribute('data-scheme', 'dark')")
              : QStringLiteral("document.documentElement.removeAttribute('data-scheme')");
}

QString backdrop(const QColor& colour) {
  // QColor's name is "#" and six hexadecimal digits.
  return QStringLiteral("document.documentElement.style.setProperty('background-color', '%1')").arg(colour.name());
}

QString ownScrollBars(bool shown) {
  // A style element of its own (the page's policy allows inline styles); the page stays scrollable
  // by script and sideways by gestures. The engine keeps a scroll bar it has made until the
  // scroller is made again: hiding the overflow for one layout makes it so, either way.
  return QStringLiteral(R"js((function (shown) {
  var id = 'vl-own-scroll-bars', s = document.getElementById(id), root = document.documentElement;
  if (!root || shown === !s) return;
  if (shown) {
    s.remove();
  } else {
    s = document.createElement('style');
    s.id = id;
    s.textContent = 'html::-webkit-scrollbar,body::-webkit-scrollbar{display:none;width:0;height:0}';
    (document.head || root).appendChild(s);
  }
  var before = root.style.getPropertyValue('overflow'), priority = root.style.getPropertyPriority('overflow');
  root.style.setProperty('overflow', 'hidden', 'important');
  void root.offsetWidth;
  if (before) root.style.setProperty('overflow', before, priority); else root.style.removeProperty('overflow');
  void root.offsetWidth;
})(%1))js")
      .arg(shown ? QStringLiteral("true") : QStringLiteral("false"));
}

QString scrollTo(double y, long long asked) {
  // fmt's "{}" is the shortest form that reads back the same value; a whole value keeps ".0".
  std::string number = fmt::format("{}", y);
  if (std::isfinite(y) && number.find_first_of(".e") == std::string::npos) number += ".0";
  return QStringLiteral("window.vlScrollTo ? window.vlScrollTo(%1, %2) : window.scrollTo(0, %1)")
      .arg(QString::fromStdString(number))
      .arg(asked);
}

QString scrollPadding(double top, double bottom) {
  const auto px = [](double v) { return QString::fromStdString(fmt::format("{}px", std::isfinite(v) ? std::max(0.0, v) : 0.0)); };
  return QStringLiteral(
             "(function (s) { if (!s) return; s.setProperty('scroll-padding-top', '%1', 'important');"
             " s.setProperty('scroll-padding-bottom', '%2', 'important'); })"
             "(document.documentElement && document.documentElement.style)")
      .arg(px(top), px(bottom));
}

const QString& webChannel() {
  static const QString text = [] {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
  }();
  return text;
}

}  // namespace velmorant::render::scripts
