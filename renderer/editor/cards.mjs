export function CardGraphic() { return null; }
export function StepBarGraphic() { return null; }
export function TitleGraphic() { return null; }
