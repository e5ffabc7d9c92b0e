"""Orders: lists and creates orders."""
from typing import Any

import vexamoor

fn = vexamoor.function(
    id="0f8fad5b-d9cb-469f-a165-70867728950e",
    name="Orders <&>",
    access="key",
    timeout="15m",
    schedule="*/30 * * * MON-FRI",
    credentials=["warehouse"],
)


@fn.get("/orders")
def list_orders(region: str | None = None, *, limit: int = 50) -> list[dict[str, Any]]:
    return []


@fn.action
async def refresh(payload: dict[str, Any]) -> "Summary":
    ...
