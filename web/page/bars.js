// The 18 labelled channel bars. The scale runs from BAR_MIN to BAR_MAX so
// that negative weights and weights above 1 show as they are; a value past
// either end fills the bar to that end and its number says the rest.

// Weights at the left and right ends of a bar.
export const BAR_MIN = -0.5, BAR_MAX = 1.5;

const fraction = (w) => (Math.min(BAR_MAX, Math.max(BAR_MIN, w)) - BAR_MIN) / (BAR_MAX - BAR_MIN);

// list: the <ul>; returns render(weights).
export function createBars(list, channelNames) {
  const rows = channelNames.map((name) => {
    const li = document.createElement('li');
    li.dataset.channel = name;
    const label = document.createElement('span');
    label.textContent = name;
    label.id = `bar-label-${name}`;
    const bar = document.createElement('div');
    bar.className = 'bar';
    bar.setAttribute('role', 'meter');
    bar.setAttribute('aria-labelledby', label.id);
    bar.setAttribute('aria-valuemin', BAR_MIN);
    bar.setAttribute('aria-valuemax', BAR_MAX);
    for (const mark of ['zero', 'one']) {
      const line = document.createElement('span');
      line.className = mark;
      bar.appendChild(line);
    }
    const fill = document.createElement('span');
    fill.className = 'fill';
    bar.appendChild(fill);
    const value = document.createElement('output');
    li.append(label, bar, value);
    list.appendChild(li);
    return { li, bar, fill, value };
  });

  return function render(weights) {
    const zero = fraction(0);
    rows.forEach((row, i) => {
      const w = weights[i];
      const at = fraction(w);
      row.fill.style.left = `${Math.min(zero, at) * 100}%`;
      row.fill.style.width = `${Math.abs(at - zero) * 100}%`;
      row.fill.classList.toggle('negative', w < 0);
      row.value.textContent = w.toFixed(3);
      // The exact float, for tests and for anyone who reads the DOM.
      row.li.dataset.weight = String(w);
      row.bar.setAttribute('aria-valuenow', w);
    });
  };
}
