var down_left = 0;
var down_left_id = 0;
var down_right = 0;
var down_right_id = 0;
var down_right_motion = 0;
var down_right_tickdelay = 0;
var down_right_tickcount = 0;
var block_slide = 0;
var v = new Array();
var v_step = new Array();
var url_cat = '';
var url_request_waiting = false;

// Swaps a button's background between its enabled and disabled picture.
function update_state_image(bg, state, enabled) {
  var enabled_image = img_base_url + 'web__widget_' + state + '.png';
  var disabled_image = img_base_url + 'web__widget_' + state + '-disabled.png';
  if (bg.src.indexOf(enabled_image) >= 0 || bg.src.indexOf(disabled_image) >= 0) {
    bg.src = img_base_url + 'web__widget_' + state + (enabled == 0 ? '-disabled' : '') + '.png';
  }
}

// One change record: kind 1 rebuilds the control, kind 2 only a slider's value
// text, kind 0 neither; then the enabled look and the background picture.
function update(id, enabled, update_type, style, txt) {
  if (update_type != 0) {
    var target = document.getElementById((update_type == 2 ? 'text_' : 'content_') + id);
    if (target) target.innerHTML = eval(unescape(txt));
  }
  var external = document.getElementById('external_' + id);
  if (external) {
    external.className = (enabled == 1) ? 'enabled' : 'disabled';
    var bar = document.getElementById('sliderbar_' + id);
    if (bar) bar.src = (enabled != 0) ? img_sliderbar : img_sliderbar_disabled;
    var back = document.getElementById('sliderback_' + id);
    if (back) back.src = (enabled != 0) ? img_sliderback : img_sliderback_disabled;
    var bg = document.getElementById('bg_' + id);
    if (bg) {
      update_state_image(bg, 'on', enabled);
      update_state_image(bg, 'off', enabled);
    }
  }
  if (style != '') {
    var styled = document.getElementById('bg_' + id);
    if (styled) styled.src = img_base_url + 'web__widget_' + style + '.png';
  }
}

function updateAll(txt) {
  if (txt == '') return;
  var fields = txt.split('|');
  if (fields.length % 5 != 0) {
    alert('Bad number of strings received - aborting - ' + txt);
    return;
  }
  for (var i = 0; i < fields.length; i += 5) {
    update(fields[i], fields[i + 1], fields[i + 2], fields[i + 3], fields[i + 4]);
  }
}

function clck(id, val) {
  var piece = id + '=' + val;
  if (url_cat != '' && piece.length + url_cat.length + 1 < 4096) {
    url_cat += '&' + piece;
  } else {
    if (url_cat != '') tick();
    url_cat = piece;
  }
}

function clck_slider(id) {
  clck(id, escape(document.getElementById('slider_' + id).value));
}

function clck_slider2(id) {
  clck(id, escape(v[id]));
}

// At most one request in flight; what is queued meanwhile goes with the next.
function loadXMLDoc(url) {
  url_request_waiting = true;
  var request = new XMLHttpRequest();
  request.onreadystatechange = function() {
    if (request.readyState == 4) {
      // Cleared first, so a reply that fails to apply cannot stop the page
      // from sending.
      url_request_waiting = false;
      if (request.status == 200) updateAll(request.responseText);
    }
  };
  request.open('POST', '/' + url, true);
  request.send(null);
}

function tick() {
  if (url_cat != '' && !url_request_waiting) {
    var url = url_cat;
    url_cat = '';
    loadXMLDoc(url);
  }
}

function panel_is_open(element) {
  var visibility = element.style.visibility;
  if (!visibility && window.getComputedStyle) visibility = window.getComputedStyle(element).visibility;
  return visibility == 'visible';
}

function clck_openclose(id) {
  var open = document.getElementById('hr-open-' + id);
  var closed = document.getElementById('hr-closed-' + id);
  var was_open = open != null && panel_is_open(open);
  if (open) {
    open.style.visibility = was_open ? 'hidden' : 'visible';
    open.style.position = was_open ? 'absolute' : 'relative';
  }
  if (closed) {
    closed.style.visibility = was_open ? 'visible' : 'hidden';
    closed.style.position = was_open ? 'relative' : 'absolute';
  }
  var button = document.getElementById('img_hropen_' + id);
  if (button) button.src = was_open ? img_closed : img_opened;
}

function slider_place(id) {
  document.getElementById('sliderbar_' + id).style.width = (v[id] * 100) + '%';
  clck_slider2(id);
}

// A resize re-draws every slider's bar; it sends nothing.
function slider_place_all() {
  for (var id in v) {
    var bar = document.getElementById('sliderbar_' + id);
    if (bar) bar.style.width = (v[id] * 100) + '%';
  }
}

// The track spans the middle 90 percent of the capture image, so that part
// of its width covers the whole range and the outer 5 percent give 0 and 1.
function slider_fraction(x, w) {
  return ((x - w / 2) / 0.9 + w / 2) / w;
}

function slider_drag_internal(x, id) {
  var w = document.getElementById('slider_' + id).offsetWidth;
  if (!(w > 0)) return;
  var position = slider_fraction(x, w);
  if (position < 0) position = 0;
  if (position > 1) position = 1;
  v[id] = position;
  slider_place(id);
}

function event_x(evt) {
  if (evt.offsetX) return evt.offsetX;
  return evt.layerX ? evt.layerX : 0;
}

function slider_drag(evt, id) {
  if (down_left && id == down_left_id) slider_drag_internal(event_x(evt), id);
  return false;
}

function touch_move(evt, id) {
  evt.preventDefault();
  var touch = evt.targetTouches[0];
  var x0 = 0;
  for (var element = document.getElementById('slider_' + id); element; element = element.offsetParent) {
    x0 += element.offsetLeft;
  }
  slider_drag_internal(touch.pageX - x0, id);
  return false;
}

function safebutton(e) {
  if (e.which) {
    if (e.which == 1) return 0;
    if (e.which == 3) return 2;
    return -1;
  }
  if (e.button) {
    if (e.button == 1) return 0;
    return e.button;
  }
  return 0;
}

function mouse_down(evt, id) {
  var button = safebutton(evt);
  if (button == 0) {
    down_left = 1;
    down_left_id = id;
  } else if (button == 2) {
    down_right = 1;
    down_right_id = id;
    slider_move_tick(evt, id);
  }
  return false;
}

function mouse_up() {
  down_left = 0;
  down_right = 0;
}

function slider_click(evt, id) {
  var button = safebutton(evt);
  if (button == 0) {
    var left = down_left;
    down_left = 1;
    slider_drag(evt, id);
    down_left = left;
  } else if (button == 2) {
    var right = down_right;
    down_right = 1;
    slider_move_tick(evt, id);
    down_right = right;
  }
}

// A right press left of 40 percent steps down, right of 60 percent up, in
// between in the direction of the press before; one step at once, the next
// after 25 ticks, then one every tick while the button is held.
function slider_move_tick(evt, id) {
  if (!down_right || id != down_right_id) return false;
  var w = document.getElementById('slider_' + id).offsetWidth;
  if (w > 0) {
    var fraction = slider_fraction(event_x(evt), w);
    if (fraction < 0.4) down_right_motion = -1;
    else if (fraction > 0.6) down_right_motion = 1;
  }
  down_right_id = id;
  down_right_tickdelay = 24;
  down_right_tickcount = 0;
  slider_move_tick_internal();
  return false;
}

function slider_move_tick_internal() {
  var id = down_right_id;
  var position = v[id] + v_step[id] * down_right_motion;
  if (position < 0) position = 0;
  if (position > 1) position = 1;
  v[id] = position;
  slider_place(id);
}

function tick2() {
  if (!down_right) return;
  down_right_tickcount++;
  if (down_right_tickcount > down_right_tickdelay) {
    down_right_tickcount = 0;
    down_right_tickdelay = 0;
    slider_move_tick_internal();
  }
}

setInterval(tick, 30);
setInterval(tick2, 30);
