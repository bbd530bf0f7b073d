// dom.js - the page's elements: made with their text set as text, never parsed as markup, so
// that no name or message from outside (a file's name, an error) can become markup; names shown
// as they are; tables of figures.
(function (page) {
  'use strict';

  const {kInvisible, visible_character, code_point} = page.format;

  // An element with attributes ('text' sets its text) and children (nodes or strings, which
  // become text).
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (name === 'text') {
        node.textContent = value;
      } else {
        node.setAttribute(name, value);
      }
    }
    for (const child of children) {
      if (child !== null && child !== undefined) node.append(child);
    }
    return node;
  }

  // A name (or a message holding one) shown as it is: spaces kept as they are (the element's
  // class 'verbatim'), each invisible character as its escape in a box, its code point on hover.
  function verbatim(tag, text, attributes) {
    const node = el(tag, attributes);
    node.classList.add('verbatim');
    const source = String(text);
    let from = 0;
    for (const match of source.matchAll(kInvisible)) {
      if (match.index > from) node.append(source.slice(from, match.index));
      node.append(el('span', {'class': 'control', title: code_point(match[0]),
                              text: visible_character(match[0])}));
      from = match.index + match[0].length;
    }
    if (from < source.length) node.append(source.slice(from));
    return node;
  }

  // A table of texts under a summary that opens it: the first column's cells are names, the
  // others figures.
  function details_table(parent, summary, header, rows) {
    const table = el('table');
    table.append(el('thead', null, el('tr', null, ...header.map(function (text, column) {
      return el('th', {'class': column === 0 ? '' : 'number', scope: 'col', text: text});
    }))));
    const body = el('tbody');
    for (const cells of rows) {
      body.append(el('tr', null, ...cells.map(function (text, column) {
        return el('td', {'class': column === 0 ? '' : 'number', text: text});
      })));
    }
    table.append(body);
    parent.append(el('details', null, el('summary', {text: summary}),
                     el('div', {'class': 'table-scroll'}, table)));
  }

  page.dom = {el: el, verbatim: verbatim, details_table: details_table};
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
