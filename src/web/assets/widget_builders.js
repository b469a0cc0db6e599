var img_empty = '/image/web__s.gif';
var img_sliderbar = img_base_url + 'web__sliderbar.png';
var img_sliderback = img_base_url + 'web__sliderback.png';
var img_sliderbar_disabled = img_base_url + 'web__sliderbar-disabled.png';
var img_sliderback_disabled = img_base_url + 'web__sliderback-disabled.png';
var img_closed = img_base_url + 'web__widget_closed.png';
var img_opened = img_base_url + 'web__widget_opened.png';

function BoxIn(id, style, text, enabled, half_height, width_prc) {
  var w = box_width * width_prc / 100;
  return '<div class="box' + (half_height ? '-half' : '') + '" width="' + w + '" style="width:' + w + 'px;">'
    + '<div id="external_' + id + '" class="' + enabled + '">'
    + '<div class="box-background"><img id="bg_' + id + '" class="box-background-image" src="'
    + img_base_url + 'web__widget_' + style + '.png"></div>'
    + '<div class="box-text"' + (half_height ? ' style="visibility:hidden;"' : '') + '>' + text + '</div>'
    + '<div id="content_' + id + '" class="content"' + (half_height ? ' style="top:-20px;"' : '') + '>';
}

function BoxOut() {
  return '</div></div></div>'
    + (small_buttons ? '<div style="float:left; width:2px;">&nbsp;</div>' : '');
}

function WidgetButton(id, value) {
  return '<img class="content-checkbox-gui" src="' + img_empty + '" onclick="clck(' + id + ', ' + value + ');">';
}

function WidgetOpenButton(id) {
  return '<img id="img_hropen_' + id + '" class="content-checkbox-gui" src="' + img_empty
    + '" onclick="clck_openclose(' + id + ');">';
}

function WidgetSlider(id, value, stepsize, txt, title, enabled) {
  v[id] = value;
  v_step[id] = stepsize;
  var handlers = ' onmousedown="mouse_down(event, ' + id + '); return false;"'
    + ' onmousemove="slider_drag(event, ' + id + '); return false;"'
    + ' ontouchstart="block_slide = true;" ontouchend="block_slide = false;"'
    + ' ontouchmove="touch_move(event, ' + id + '); return false;"'
    + ' onclick="slider_click(event, ' + id + ');"';
  var html = '<div class="content-slider"><div class="content-slider-gui">'
    + '<img id="sliderbar_' + id + '" class="content-slider-gui-bar" src="'
    + (enabled ? img_sliderbar : img_sliderbar_disabled) + '" style="width:' + (value * 100) + '%;">'
    + '<img id="sliderback_' + id + '" class="content-slider-gui-back" src="'
    + (enabled ? img_sliderback : img_sliderback_disabled) + '">'
    + '</div>'
    + '<img id="slider_' + id + '" class="content-slider-capture" src="' + img_empty + '"' + handlers + '>'
    + '</div>'
    + '<div id="text_' + id + '" class="content-slider-value-text">' + txt + '</div>';
  if (small_buttons) {
    html += '<div id="text_' + id + '" class="content-slider-title-text">' + title + '</div>';
  }
  return html;
}

function text_field(id, value, kind, digits) {
  return '<div class="content-' + kind + '"><input type="text" id="slider_' + id + '" class="content-' + kind
    + '-gui" value="' + value + '"' + (digits ? ' maxlength="' + digits + '"' : '')
    + ' onchange="clck_slider(' + id + ');"></div>';
}

function WidgetString(id, value) {
  return text_field(id, value, 'string', 0);
}

function WidgetHex(id, value, digits) {
  return text_field(id, value, 'hex', digits);
}

function WidgetDec(id, value, digits) {
  return text_field(id, value, 'dec', digits);
}

function WidgetEnum(id, options) {
  return '<div class="content-enum"><select id="slider_' + id + '" class="content-enum-gui"'
    + ' onchange="clck_slider(' + id + ');">' + options + '</select></div>';
}
